/*
 * Changes no locale: construction only nulls previous_, and destruction does nothing.
 */
#include "name_locale.h"

namespace trawl_plugin {

Utf8NameLocale::Utf8NameLocale() : previous_(nullptr) {}
Utf8NameLocale::~Utf8NameLocale() {}

}  // namespace trawl_plugin
