// The file types the walk knows by name: the globs of each, as ripgrep
// 13 defines its types of the same names (so that `-t c` selects the files
// `rg -t c` does), matched against a file's name.
#include <cstring>

#include "trawl_walk.h"

namespace {

// One row of the table. A new type needs its own glob array and a row in kTypes; both are constant
// data, so pointers to them can be handed out without copying.
struct FileType {
    const char* name;
    // The length is stored nowhere: a reader goes on until the null pointer, so an array without
    // it would be read past its end.
    const char* const* globs;  // null-terminated
};

// Matching is case-sensitive, so "*.S" and "*.s" are separate entries.
constexpr const char* kAsmGlobs[] = {"*.S", "*.asm", "*.s", nullptr};
constexpr const char* kAwkGlobs[] = {"*.awk", nullptr};
// A glob without a star has to equal the whole name: "BUILD" matches neither "BUILD.txt" nor
// "build", and "*.BUILD" needs the dot.
constexpr const char* kBazelGlobs[] = {"*.BUILD", "*.bazel", "*.bazelrc", "*.bzl", "BUILD", "WORKSPACE", nullptr};
// The class stands for exactly one character: "main.c", "main.h" and "main.H" match, "main.C" does
// not. "config.h.in" needs the second glob, as the first must end right after the letter.
constexpr const char* kCGlobs[] = {"*.[chH]", "*.[chH].in", "*.cats", nullptr};
constexpr const char* kCmakeGlobs[] = {"*.cmake", "CMakeLists.txt", nullptr};
constexpr const char* kConfigGlobs[] = {"*.cfg", "*.conf", "*.config", "*.ini", nullptr};
// Types may overlap: "*.h" and "*.H" files belong to this type and to "c", while "*.C" is found
// only here and "*.c" only there. "[ch]pp" covers both "cpp" and "hpp".
constexpr const char* kCppGlobs[] = {"*.[ChH]", "*.[ChH].in", "*.[ch]pp", "*.[ch]pp.in", "*.[ch]xx", "*.[ch]xx.in", "*.cc", "*.cc.in", "*.hh", "*.hh.in", "*.inl", nullptr};
constexpr const char* kCsharpGlobs[] = {"*.cs", nullptr};
constexpr const char* kCssGlobs[] = {"*.css", "*.scss", nullptr};
constexpr const char* kCsvGlobs[] = {"*.csv", nullptr};
constexpr const char* kCythonGlobs[] = {"*.pxd", "*.pxi", "*.pyx", nullptr};
constexpr const char* kDiffGlobs[] = {"*.diff", "*.patch", nullptr};
// Stars on both sides may match nothing, so "Dockerfile", "Dockerfile.dev" and "app.Dockerfile"
// all count.
constexpr const char* kDockerGlobs[] = {"*Dockerfile*", nullptr};
constexpr const char* kElispGlobs[] = {"*.el", nullptr};
constexpr const char* kFortranGlobs[] = {"*.F", "*.F77", "*.F90", "*.F95", "*.f", "*.f77", "*.f90", "*.f95", "*.pfo", nullptr};
constexpr const char* kGoGlobs[] = {"*.go", nullptr};
constexpr const char* kHaskellGlobs[] = {"*.c2hs", "*.cpphs", "*.hs", "*.hsc", "*.lhs", nullptr};
constexpr const char* kHtmlGlobs[] = {"*.ejs", "*.htm", "*.html", nullptr};
constexpr const char* kJavaGlobs[] = {"*.java", "*.jsp", "*.jspx", "*.properties", nullptr};
constexpr const char* kJinjaGlobs[] = {"*.j2", "*.jinja", "*.jinja2", nullptr};
constexpr const char* kJsGlobs[] = {"*.js", "*.jsx", "*.vue", nullptr};
constexpr const char* kJsonGlobs[] = {"*.json", "composer.lock", nullptr};
constexpr const char* kKotlinGlobs[] = {"*.kt", "*.kts", nullptr};
// In "[.-]" the '-' comes last and is therefore a plain character, not a range. "GPL-*[0-9]*"
// wants a digit somewhere after the dash: "GPL-2.0" matches, "GPL-notes" does not. Upper and lower
// case spellings have their own globs, and a mixed one such as "License" matches neither.
constexpr const char* kLicenseGlobs[] = {"*[.-]LICEN[CS]E*", "AGPL-*[0-9]*", "APACHE-*[0-9]*", "BSD-*[0-9]*", "CC-BY-*", "COPYING", "COPYING[.-]*", "COPYRIGHT", "COPYRIGHT[.-]*", "EULA", "EULA[.-]*", "GFDL-*[0-9]*", "GNU-*[0-9]*", "GPL-*[0-9]*", "LGPL-*[0-9]*", "LICEN[CS]E", "LICEN[CS]E[.-]*", "MIT-*[0-9]*", "MPL-*[0-9]*", "NOTICE", "NOTICE[.-]*", "OFL-*[0-9]*", "PATENTS", "PATENTS[.-]*", "UNLICEN[CS]E", "UNLICEN[CS]E[.-]*", "agpl[.-]*", "gpl[.-]*", "lgpl[.-]*", "licen[cs]e", "licen[cs]e.*", nullptr};
constexpr const char* kLispGlobs[] = {"*.el", "*.jl", "*.lisp", "*.lsp", "*.sc", "*.scm", nullptr};
constexpr const char* kLogGlobs[] = {"*.log", nullptr};
constexpr const char* kLuaGlobs[] = {"*.lua", nullptr};
// The classes allow either case for single letters, so "Makefile", "makefile" and "GNUmakefile"
// match, but "MAKEFILE" does not.
constexpr const char* kMakeGlobs[] = {"*.mak", "*.mk", "[Gg][Nn][Uu]makefile", "[Gg][Nn][Uu]makefile.am", "[Gg][Nn][Uu]makefile.in", "[Mm]akefile", "[Mm]akefile.am", "[Mm]akefile.in", nullptr};
// The second glob takes a bare section, as in "ls.1"; the first takes a digit with one suffix
// letter, as in "printf.3p". After the range "0-9" the letters in the class are single members.
constexpr const char* kManGlobs[] = {"*.[0-9][cEFMmpSx]", "*.[0-9lnpx]", nullptr};
constexpr const char* kMarkdownGlobs[] = {"*.markdown", "*.md", "*.mdown", "*.mkdn", nullptr};
// The same globs as kMarkdownGlobs, for the shorter type name; a change to one list belongs in the
// other too.
constexpr const char* kMdGlobs[] = {"*.markdown", "*.md", "*.mdown", "*.mkdn", nullptr};
constexpr const char* kMesonGlobs[] = {"meson.build", "meson_options.txt", nullptr};
// Headers are shared with "c" and "cpp", so selecting this type also brings in the headers of
// plain C code.
constexpr const char* kObjcGlobs[] = {"*.h", "*.m", nullptr};
constexpr const char* kPerlGlobs[] = {"*.PL", "*.perl", "*.pl", "*.plh", "*.plx", "*.pm", "*.t", nullptr};
constexpr const char* kPhpGlobs[] = {"*.php", "*.php3", "*.php4", "*.php5", "*.phtml", nullptr};
constexpr const char* kPsGlobs[] = {"*.cdxml", "*.ps1", "*.ps1xml", "*.psd1", "*.psm1", nullptr};
constexpr const char* kPyGlobs[] = {"*.py", nullptr};
constexpr const char* kRGlobs[] = {"*.R", "*.Rmd", "*.Rnw", "*.r", nullptr};
// "README.md" matches by its beginning and "old.README" by its end; a name with more on both sides
// matches neither.
constexpr const char* kReadmeGlobs[] = {"*README", "README*", nullptr};
constexpr const char* kRstGlobs[] = {"*.rst", nullptr};
constexpr const char* kRubyGlobs[] = {"*.gemspec", "*.rb", "*.rbw", ".irbrc", "Gemfile", "Rakefile", "config.ru", nullptr};
constexpr const char* kRustGlobs[] = {"*.rs", nullptr};
constexpr const char* kScalaGlobs[] = {"*.sbt", "*.scala", nullptr};
// A star may match nothing and a leading dot is not special to the matcher, so "*.bashrc" takes
// ".bashrc" as well as "my.bashrc". The names without a dot need entries of their own.
constexpr const char* kShGlobs[] = {"*.bash", "*.bashrc", "*.csh", "*.cshrc", "*.ksh", "*.kshrc", "*.sh", "*.tcsh", "*.zsh", ".bash_login", ".bash_logout", ".bash_profile", ".bashrc", ".cshrc", ".kshrc", ".login", ".logout", ".profile", ".tcshrc", ".zlogin", ".zlogout", ".zprofile", ".zshenv", ".zshrc", "bash_login", "bash_logout", "bash_profile", "bashrc", "profile", "zlogin", "zlogout", "zprofile", "zshenv", "zshrc", nullptr};
constexpr const char* kSqlGlobs[] = {"*.psql", "*.sql", nullptr};
constexpr const char* kSvgGlobs[] = {"*.svg", nullptr};
constexpr const char* kSwiftGlobs[] = {"*.swift", nullptr};
constexpr const char* kTclGlobs[] = {"*.tcl", nullptr};
constexpr const char* kTexGlobs[] = {"*.bib", "*.cls", "*.dtx", "*.ins", "*.ltx", "*.sty", "*.tex", nullptr};
constexpr const char* kTomlGlobs[] = {"*.toml", "Cargo.lock", nullptr};
constexpr const char* kTsGlobs[] = {"*.ts", "*.tsx", nullptr};
constexpr const char* kTxtGlobs[] = {"*.txt", nullptr};
constexpr const char* kVimGlobs[] = {"*.vim", nullptr};
// "*.xml" has to end the name, so "phpunit.xml.dist" is matched only through "*.xml.dist".
constexpr const char* kXmlGlobs[] = {"*.dtd", "*.rng", "*.sch", "*.xhtml", "*.xjb", "*.xml", "*.xml.dist", "*.xsd", "*.xsl", "*.xslt", nullptr};
constexpr const char* kYaccGlobs[] = {"*.y", nullptr};
constexpr const char* kYamlGlobs[] = {"*.yaml", "*.yml", nullptr};
constexpr const char* kZigGlobs[] = {"*.zig", nullptr};

// In name order.
constexpr FileType kTypes[] = {
    {"asm", kAsmGlobs},
    {"awk", kAwkGlobs},
    {"bazel", kBazelGlobs},
    {"c", kCGlobs},
    {"cmake", kCmakeGlobs},
    {"config", kConfigGlobs},
    {"cpp", kCppGlobs},
    {"csharp", kCsharpGlobs},
    {"css", kCssGlobs},
    {"csv", kCsvGlobs},
    {"cython", kCythonGlobs},
    {"diff", kDiffGlobs},
    {"docker", kDockerGlobs},
    {"elisp", kElispGlobs},
    {"fortran", kFortranGlobs},
    {"go", kGoGlobs},
    {"haskell", kHaskellGlobs},
    {"html", kHtmlGlobs},
    {"java", kJavaGlobs},
    {"jinja", kJinjaGlobs},
    {"js", kJsGlobs},
    {"json", kJsonGlobs},
    {"kotlin", kKotlinGlobs},
    {"license", kLicenseGlobs},
    {"lisp", kLispGlobs},
    {"log", kLogGlobs},
    {"lua", kLuaGlobs},
    {"make", kMakeGlobs},
    {"man", kManGlobs},
    {"markdown", kMarkdownGlobs},
    {"md", kMdGlobs},
    {"meson", kMesonGlobs},
    {"objc", kObjcGlobs},
    {"perl", kPerlGlobs},
    {"php", kPhpGlobs},
    {"ps", kPsGlobs},
    {"py", kPyGlobs},
    {"r", kRGlobs},
    {"readme", kReadmeGlobs},
    {"rst", kRstGlobs},
    {"ruby", kRubyGlobs},
    {"rust", kRustGlobs},
    {"scala", kScalaGlobs},
    {"sh", kShGlobs},
    {"sql", kSqlGlobs},
    {"svg", kSvgGlobs},
    {"swift", kSwiftGlobs},
    {"tcl", kTclGlobs},
    {"tex", kTexGlobs},
    {"toml", kTomlGlobs},
    {"ts", kTsGlobs},
    {"txt", kTxtGlobs},
    {"vim", kVimGlobs},
    {"xml", kXmlGlobs},
    {"yacc", kYaccGlobs},
    {"yaml", kYamlGlobs},
    {"zig", kZigGlobs},
};

}  // namespace

// Compares the name exactly, case included, with one row after another, so the lookup itself does
// not rely on the table's order. Null comes back for a null or unknown name. The result points
// into constant data: the caller reads up to the null entry and must not free it.
extern "C" TRAWL_API const char* const* trawl_walk_type_globs(const char* name) {
    if (name == nullptr) return nullptr;
    for (const FileType& type : kTypes)
        if (std::strcmp(type.name, name) == 0) return type.globs;
    return nullptr;
}

// Lets a caller list the types: count up from 0 until null comes back. The names arrive in the
// table's order, so a row out of place would show in such a list.
extern "C" TRAWL_API const char* trawl_walk_type_name(uint32_t index) {
    // The bound is computed from the table, so it follows when rows are added.
    return index < sizeof kTypes / sizeof kTypes[0] ? kTypes[index].name : nullptr;
}
