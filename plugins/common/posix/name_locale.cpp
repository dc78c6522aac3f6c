#include "name_locale.h"

#include <locale.h>

namespace trawl_plugin {
namespace {

// Made once and never changed or freed: a constant the threads share.
locale_t Utf8Locale() {
    static const locale_t utf8 = [] {
        locale_t made = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
        if (made == static_cast<locale_t>(0)) made = newlocale(LC_CTYPE_MASK, "en_US.UTF-8", static_cast<locale_t>(0));
        return made;
    }();
    return utf8;
}

}  // namespace

Utf8NameLocale::Utf8NameLocale() : previous_(nullptr) {
    const locale_t utf8 = Utf8Locale();
    if (utf8 != static_cast<locale_t>(0)) previous_ = uselocale(utf8);
}

Utf8NameLocale::~Utf8NameLocale() {
    if (previous_ != nullptr) uselocale(static_cast<locale_t>(previous_));
}

}  // namespace trawl_plugin
