// The library converts stored names through the calling thread's locale
// (its character set decides what a name's bytes mean), and a name it cannot
// convert is dropped. While one of these lives, the thread's locale is a
// UTF-8 one, so that every name the archive stores, in UTF-8 or converted
// from UTF-16, comes out as UTF-8 whatever the process's locale is; the
// process's own locale and other threads are untouched. On Windows the
// library converts names to wide characters itself, and this does nothing.
#pragma once

namespace trawl_plugin {

class Utf8NameLocale {
public:
    Utf8NameLocale();
    ~Utf8NameLocale();
    Utf8NameLocale(const Utf8NameLocale&) = delete;
    Utf8NameLocale& operator=(const Utf8NameLocale&) = delete;

private:
    void* previous_;  // the thread's locale before, to restore (null: none was changed)
};

}  // namespace trawl_plugin
