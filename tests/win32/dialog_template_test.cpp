// The dialog templates and the icon as compiled into trawl.dll: read back
// from the resources (DLGTEMPLATEEX) and compared with the intended layout.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/search.h"

namespace trawl_test {
namespace {

// One control as read from the template, with position and size in dialog units rather than
// pixels.
struct Control {
    uint32_t helpId, exStyle, style;
    int16_t x, y, cx, cy;
    int32_t id;
    std::string className;  // "#0080" style for an ordinal
    std::string text;       // "#110" for an ordinal
};
// The header fields plus the controls in stored order. The menu and window class are kept just as
// flags, true when their field is empty.
struct Template {
    uint32_t exStyle = 0, style = 0;
    int16_t x = 0, y = 0, cx = 0, cy = 0;
    bool noMenu = false, defaultClass = false;
    std::string caption, font;
    uint16_t pointSize = 0, weight = 0;
    uint8_t italic = 0, charset = 0;
    std::vector<Control> controls;
};

// A cursor over the resource bytes. The format has no field offsets, so each value must be read or
// skipped in stored order; one missed field shifts all that follow.
class Reader {
public:
    Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    template <typename T>
    T Get() {
        T value{};
        // A read that would pass the end gives zero but still moves on: with 10 bytes and the
        // cursor at 8, a 4-byte read returns 0 and leaves 12, so later reads give zero too. The
        // copy also serves values at unaligned offsets.
        if (at_ + sizeof value <= size_) std::memcpy(&value, data_ + at_, sizeof value);
        at_ += sizeof value;
        return value;
    }
    // A string of 16-bit units, here only ASCII or Latin-1.
    std::string Text() {
        std::string text;
        // The terminating zero is consumed, leaving the cursor on the next field. A read past the
        // end also gives zero, so a cut-off string ends the loop. The cast keeps the low byte:
        // 0x00FC becomes \xFC, as the expected German texts spell it.
        for (uint16_t unit = Get<uint16_t>(); unit != 0 && at_ <= size_; unit = Get<uint16_t>())
            text += static_cast<char>(unit);
        return text;
    }
    std::string TextOrOrdinal() {
        // The first unit is looked at without moving, because in an ordinary string it is already
        // a character that Text() must still read.
        const uint16_t first = Peek();
        if (first == 0xFFFF) {
            Get<uint16_t>();
            // The number is written in decimal, so a stored 0x0080 becomes "#128", the form
            // ClassOf compares.
            return "#" + std::to_string(Get<uint16_t>());
        }
        return Text();
    }
    uint16_t Peek() const {
        uint16_t value = 0;
        if (at_ + 2 <= size_) std::memcpy(&value, data_ + at_, 2);
        return value;
    }
    // Rounds the offset from the template's start up to a multiple of 4: 41 becomes 44, while 44
    // stays.
    void AlignTo4() { at_ = (at_ + 3) & ~size_t{3}; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

// Gives false, with out untouched, when the resource is not found or the header is not the
// extended one. Controls are appended to out, so the caller must pass a fresh Template.
bool LoadTemplate(HMODULE module, int id, WORD language, Template& out) {
    HRSRC resource = FindResourceExA(module, reinterpret_cast<LPCSTR>(RT_DIALOG), MAKEINTRESOURCEA(id), language);
    if (resource == nullptr) return false;
    const auto* data = static_cast<const uint8_t*>(LockResource(LoadResource(module, resource)));
    Reader in(data, SizeofResource(module, resource));
    // The || fixes the order of the two reads: version first, then the signature that tells the
    // extended format from the older one.
    if (in.Get<uint16_t>() != 1 || in.Get<uint16_t>() != 0xFFFF) return false;  // DLGTEMPLATEEX
    in.Get<uint32_t>();                                                        // help id
    out.exStyle = in.Get<uint32_t>();
    out.style = in.Get<uint32_t>();
    // The count is stored ahead of the geometry but needed after the font, so it is held until
    // then.
    const uint16_t count = in.Get<uint16_t>();
    out.x = in.Get<int16_t>();
    out.y = in.Get<int16_t>();
    out.cx = in.Get<int16_t>();
    out.cy = in.Get<int16_t>();
    // Menu and window class have variable length, so both must be read through to reach the
    // caption, even though just their emptiness is kept.
    out.noMenu = in.TextOrOrdinal().empty();
    out.defaultClass = in.TextOrOrdinal().empty();
    out.caption = in.Text();
    // The format stores the font fields only for a style with DS_SETFONT. They are read here
    // without checking it, so this function suits templates that name a font.
    out.pointSize = in.Get<uint16_t>();
    out.weight = in.Get<uint16_t>();
    out.italic = in.Get<uint8_t>();
    out.charset = in.Get<uint8_t>();
    out.font = in.Text();
    for (uint16_t i = 0; i < count; ++i) {
        // Each control starts on a 4-byte boundary, but the strings and extra data before it can
        // end off one. Without this step the help id would be read from padding.
        in.AlignTo4();
        Control c;
        c.helpId = in.Get<uint32_t>();
        c.exStyle = in.Get<uint32_t>();
        c.style = in.Get<uint32_t>();
        c.x = in.Get<int16_t>();
        c.y = in.Get<int16_t>();
        c.cx = in.Get<int16_t>();
        c.cy = in.Get<int16_t>();
        c.id = in.Get<int32_t>();
        c.className = in.TextOrOrdinal();
        c.text = in.TextOrOrdinal();
        // Creation data follows the text, with its length in bytes first. It is skipped so that
        // the next control is found.
        const uint16_t extra = in.Get<uint16_t>();
        for (uint16_t b = 0; b < extra; ++b) in.Get<uint8_t>();
        out.controls.push_back(c);
    }
    return true;
}

// Predefined classes are stored as ordinals: 0x80 button, 0x81 edit, 0x82 static.
std::string ClassOf(const Control& c) {
    if (c.className == "#128") return "BUTTON";
    if (c.className == "#129") return "EDIT";
    if (c.className == "#130") return "STATIC";
    // Window class names ignore case, so a class stored by name is raised to capitals and compares
    // equal however it was spelled.
    std::string upper = c.className;
    for (char& ch : upper) ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
    return upper;
}

TEST(DialogTemplates, BothDialogsInBothLanguagesMatchTheLayout) {
    // Loaded as a data file, the DLL gives access to its resources without its entry point being
    // run.
    HMODULE module = LoadLibraryExA((trawl_host::ExecutableDirectory() + "trawl.dll").c_str(), nullptr,
                                    LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(module, nullptr);
    const struct {
        int id;
        WORD language;
        int messageId;
        const char* caption;
        const char* message;
        const char* label;
        int labelWidth;
        const char* cancel;
    } dialogs[] = {
        {109, 0x0407, 1003, "Kennwort-Abfrage",
         "Der Zugriff auf die Datei %s ist mit einem Kennwort gesch\xFCtzt. Bitte geben Sie das korrekte Kennwort an.",
         "&Kennwort:", 33, "Abbrechen"},
        {109, 0x0409, 1003, "Prompt for Password",
         "The file \"%s\" is password protected. Please enter the correct password.", "&Password:", 34, "Cancel"},
        {5022, 0x0407, 1001, "Kennwort-Abfrage",
         "Das Archivverzeichnis der Datei %s ist mit einem Kennwort gesch\xFCtzt. Bitte geben Sie das korrekte "
         "Kennwort an.",
         "&Kennwort:", 33, "Abbrechen"},
        {5022, 0x0409, 1001, "Prompt for Password",
         "The directory of the archive %s is encrypted. Please enter the correct password for the archive "
         "directory.",
         "&Password:", 34, "Cancel"},
    };
    for (const auto& d : dialogs) {
        SCOPED_TRACE(std::to_string(d.id) + "/" + std::to_string(d.language));
        // A new Template each round, since LoadTemplate adds to the list: a reused one would hold
        // 12 controls after the second dialog.
        Template t;
        ASSERT_TRUE(LoadTemplate(module, d.id, d.language, t));
        EXPECT_EQ(t.style, 0x80C800C8u);
        EXPECT_EQ(t.exStyle, 0x4u);
        EXPECT_EQ(t.x, 19);
        EXPECT_EQ(t.y, 24);
        EXPECT_EQ(t.cx, 232);
        EXPECT_EQ(t.cy, 74);
        EXPECT_TRUE(t.noMenu);
        EXPECT_TRUE(t.defaultClass);
        EXPECT_EQ(t.caption, d.caption);
        EXPECT_EQ(t.font, "MS Shell Dlg");
        EXPECT_EQ(t.pointSize, 8);
        EXPECT_EQ(t.weight, 0);
        EXPECT_EQ(t.italic, 0);
        EXPECT_EQ(t.charset, 1);
        // The rows follow the stored order of the controls, which is also their tab order, so a
        // reordered dialog fails even with the same controls. Message id, texts and label width
        // come from the dialog's own row; the rest is common to all four.
        const struct {
            const char* className;
            int32_t id;
            std::string text;
            uint32_t style;
            int16_t x, y, cx, cy;
        } expected[] = {
            {"STATIC", -1, "#110", 0x50000003, 7, 7, 20, 20},
            {"STATIC", d.messageId, d.message, 0x50020000, 36, 7, 189, 24},
            {"STATIC", -1, d.label, 0x50020000, 7, 36, static_cast<int16_t>(d.labelWidth), 8},
            {"EDIT", 1000, "", 0x508100A0, 46, 34, 154, 12},
            {"BUTTON", 1, "OK", 0x50010001, 122, 53, 50, 14},
            {"BUTTON", 2, d.cancel, 0x50010000, 175, 53, 50, 14},
        };
        // This must stop the test, because the loop below indexes six controls without checking.
        ASSERT_EQ(t.controls.size(), 6u);
        for (size_t i = 0; i < 6; ++i) {
            const Control& c = t.controls[i];
            SCOPED_TRACE("control " + std::to_string(i));
            EXPECT_EQ(ClassOf(c), expected[i].className);
            // The id field has 32 bits, and -1 may be stored as 0xFFFF or 0xFFFFFFFF. Cut to 16
            // signed bits both give -1, while ids such as 1003 are unchanged.
            EXPECT_EQ(static_cast<int16_t>(c.id), expected[i].id);
            EXPECT_EQ(c.text, expected[i].text);
            EXPECT_EQ(c.style, expected[i].style);
            EXPECT_EQ(c.exStyle, 0u);
            EXPECT_EQ(c.helpId, 0u);
            EXPECT_EQ(c.x, expected[i].x);
            EXPECT_EQ(c.y, expected[i].y);
            EXPECT_EQ(c.cx, expected[i].cx);
            EXPECT_EQ(c.cy, expected[i].cy);
        }
    }
    FreeLibrary(module);
}

// Icon 110: one 32 x 32 image with 16 colours.
TEST(DialogTemplates, TheKeyIconIs32By32With16Colours) {
    HMODULE module = LoadLibraryExA((trawl_host::ExecutableDirectory() + "trawl.dll").c_str(), nullptr,
                                    LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(module, nullptr);
    // The group resource is a directory describing the images, whose pixels are stored separately,
    // so size and colours can be checked without decoding a picture.
    HRSRC group = FindResourceA(module, MAKEINTRESOURCEA(110), reinterpret_cast<LPCSTR>(RT_GROUP_ICON));
    ASSERT_NE(group, nullptr);
    const auto* dir = static_cast<const uint8_t*>(LockResource(LoadResource(module, group)));
    uint16_t count = 0;
    // The image count is the third 16-bit field of the header, hence offset 4, and the first entry
    // follows at 6.
    std::memcpy(&count, dir + 4, 2);
    ASSERT_EQ(count, 1);
    const uint8_t* entry = dir + 6;  // GRPICONDIRENTRY
    EXPECT_EQ(entry[0], 32);
    EXPECT_EQ(entry[1], 32);
    EXPECT_EQ(entry[2], 16);
    uint16_t bitCount = 0;
    // Four single bytes and the 16-bit plane count come before this field, which puts it at offset
    // 6. Four bits a pixel give 2^4 = 16 colours, agreeing with the colour count in entry[2].
    std::memcpy(&bitCount, entry + 6, 2);
    EXPECT_EQ(bitCount, 4);
    FreeLibrary(module);
}

}  // namespace
}  // namespace trawl_test
