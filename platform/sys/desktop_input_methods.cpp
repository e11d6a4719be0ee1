/*
 * Gathers the input sources the Linux desktop offers and turns them into an in-memory input-method
 * store shaped like the Windows one. ReadDesktopInputSources tries fcitx5 (running, else its
 * profile) and GNOME/IBus settings in an order chosen by TypesThroughFcitx, then the console
 * keyboard file, then a US keyboard. MakeStoreFromSources maps each source to a language id
 * through LanguageOfSource and adds a keyboard layout or a text-service profile for it. The first
 * source becomes the current layout.
 */
#include "platform/sys/desktop_input_methods.h"

#include <gio/gio.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cwchar>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace qs::sys {

namespace {

// The fallback language for a keyboard layout or engine that no table entry names, and for any
// source not recognised at all.
constexpr std::uint16_t kEnglishUs = 0x0409;

// A prefix paired with a language id. Keyboard entries must equal the whole layout name, while
// engine entries only need to match the start of the engine id.
struct LanguageHint {
    const char* prefix;
    std::uint16_t language_id;
};

// Keyboards by their XKB layout name.
constexpr LanguageHint kKeyboardLanguages[] = {
    {"us", 0x0409}, {"gb", 0x0809}, {"cn", 0x0804}, {"tw", 0x0404}, {"hk", 0x0C04},
    {"cz", 0x0405}, {"nl", 0x0413}, {"de", 0x0407}, {"fr", 0x040C}, {"hu", 0x040E},
    {"it", 0x0410}, {"jp", 0x0411}, {"kr", 0x0412}, {"pl", 0x0415}, {"br", 0x0416},
    {"pt", 0x0816}, {"ru", 0x0419}, {"es", 0x0C0A}, {"se", 0x041D}, {"tr", 0x041F},
};

// Input-method engines by the start of their name.
constexpr LanguageHint kEngineLanguages[] = {
    {"libpinyin", 0x0804},    {"pinyin", 0x0804}, {"rime", 0x0804}, {"sunpinyin", 0x0804},
    {"googlepinyin", 0x0804}, {"table:", 0x0804}, {"wubi", 0x0804}, {"shuangpin", 0x0804},
    {"chewing", 0x0404},      {"anthy", 0x0411},  {"mozc", 0x0411}, {"kkc", 0x0411},
    {"hangul", 0x0412},       {"wbx", 0x0804},
};

std::wstring Widen(const std::string& text) {
    // Source ids are ASCII names.
    return std::wstring(text.begin(), text.end());
}

// Formats zero-padded to eight upper-case hex digits; the ninth slot holds the terminator. For
// example 0x00010407 becomes "00010407".
std::wstring HexText(std::uint32_t value) {
    wchar_t text[9] = {};
    std::swprintf(text, 9, L"%08X", static_cast<unsigned>(value));
    return text;
}

// Keeps empty fields so that positions stay aligned: "us,,de" gives {"us", "", "de"}. An empty
// text gives an empty list, and a trailing comma adds no empty field.
std::vector<std::string> SplitList(const std::string& text) {
    std::vector<std::string> list;
    std::stringstream in(text);
    std::string one;
    while (std::getline(in, one, ',')) {
        list.push_back(one);
    }
    return list;
}

// Only trailing carriage returns and spaces are trimmed, never leading ones. After that, one pair
// of matching quotes is stripped: "'de'" becomes de, while a value with unlike quotes at its two
// ends stays as it is.
std::string Unquote(std::string value) {
    while (!value.empty() && (value.back() == '\r' || value.back() == ' ')) {
        value.pop_back();
    }
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
        value = value.substr(1, value.size() - 2);
    }
    return value;
}

// Lets a unique_ptr release any GObject; here it is used for the D-Bus connection.
struct ObjectDeleter {
    void operator()(gpointer object) const { g_object_unref(object); }
};

struct VariantDeleter {
    void operator()(GVariant* variant) const { g_variant_unref(variant); }
};

struct SettingsDeleter {
    void operator()(GSettings* settings) const { g_object_unref(settings); }
};

// A GSettings object, or null when the schema or key is not installed (GSettings aborts the
// process when asked for an unknown schema, so it is looked up first).
std::unique_ptr<GSettings, SettingsDeleter> OpenSettings(const char* schema_id, const char* key) {
    // Null when no schema directories are installed at all.
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    if (source == nullptr) {
        return nullptr;
    }
    // TRUE makes the lookup search the parent sources as well, so system-wide schemas are found.
    GSettingsSchema* schema = g_settings_schema_source_lookup(source, schema_id, TRUE);
    if (schema == nullptr) {
        return nullptr;
    }
    // The schema reference is released right after the key check; g_settings_new looks the schema
    // up again by its id.
    const bool has_key = g_settings_schema_has_key(schema, key);
    g_settings_schema_unref(schema);
    if (!has_key) {
        return nullptr;
    }
    return std::unique_ptr<GSettings, SettingsDeleter>(g_settings_new(schema_id));
}

// Lists GNOME's input sources in their own order, then appends each IBus preloaded engine that is
// not already listed and is not an "xkb:" keyboard entry. Either part is skipped when its schema
// or key is missing.
std::vector<DesktopInputSource> ReadGnomeSources() {
    std::vector<DesktopInputSource> sources;
    if (auto settings = OpenSettings("org.gnome.desktop.input-sources", "sources")) {
        GVariant* value = g_settings_get_value(settings.get(), "sources");
        // The type check skips a value of any other shape, but the value is unreferenced in both
        // cases.
        if (value != nullptr && g_variant_is_of_type(value, G_VARIANT_TYPE("a(ss)"))) {
            GVariantIter iter;
            g_variant_iter_init(&iter, value);
            const gchar* type = nullptr;
            const gchar* id = nullptr;
            // The "&s" format borrows strings from the value, so they are copied into the source's
            // std::string before the value is unreferenced.
            while (g_variant_iter_next(&iter, "(&s&s)", &type, &id)) {
                sources.push_back({type, id});
            }
        }
        if (value != nullptr) {
            g_variant_unref(value);
        }
    }
    if (auto settings = OpenSettings("org.freedesktop.ibus.general", "preload-engines")) {
        gchar** engines = g_settings_get_strv(settings.get(), "preload-engines");
        // Guards against a null list as well as stopping at the terminating null entry.
        for (gchar** engine = engines; engine != nullptr && *engine != nullptr; ++engine) {
            DesktopInputSource source{"ibus", *engine};
            bool known = false;
            for (const auto& existing : sources) {
                known = known || existing == source;
            }
            // IBus also lists plain keyboards as "xkb:us::eng"; those are keyboards already.
            if (!known && std::string(*engine).rfind("xkb:", 0) != 0) {
                sources.push_back(source);
            }
        }
        g_strfreev(engines);
    }
    return sources;
}

} // namespace

// For "xkb" the part before '+' must match a layout exactly: "de+nodeadkeys" is looked up as "de".
// Any other type is matched by id prefix in table order, and the first hit wins, so
// "table:wubi-jidian86" matches "table:". The source type plays no part for engines, so IBus and
// fcitx ids are handled alike.
std::uint16_t LanguageOfSource(const DesktopInputSource& source) {
    if (source.type == "xkb") {
        const std::string layout = source.id.substr(0, source.id.find('+'));
        for (const auto& hint : kKeyboardLanguages) {
            if (layout == hint.prefix) {
                return hint.language_id;
            }
        }
        return kEnglishUs;
    }
    for (const auto& hint : kEngineLanguages) {
        if (source.id.rfind(hint.prefix, 0) == 0) {
            return hint.language_id;
        }
    }
    return kEnglishUs;
}

// The name is compared exactly; the returned ids are the engine ids that profiles built by
// MakeStoreFromSources carry as their descriptions.
std::vector<std::wstring> DesktopInputMethodsStandingFor(const std::wstring& name) {
    // IBus: ibus-libpinyin, ibus-pinyin, ibus-table-wubi, ibus-chewing; fcitx5: the Chinese
    // add-ons and fcitx5-chewing. Engines of other makers (cloud or proprietary ones) are not
    // the system's, as third-party input methods are not on Windows.
    if (name == L"微软") {
        return {L"libpinyin", L"pinyin", L"libbopomofo",         L"bopomofo", L"shuangpin",
                L"wbx",       L"wbpy",   L"table:wubi-jidian86", L"chewing"};
    }
    if (name == L"微软拼音") {
        return {L"libpinyin", L"pinyin"};
    }
    return {};
}

// A missing file reads as no lines and gives an empty list. A later XKBLAYOUT or XKBVARIANT line
// replaces an earlier one. Variants pair with layouts by position: "us,de" with ",nodeadkeys"
// gives us and de+nodeadkeys.
std::vector<DesktopInputSource> ReadKeyboardFile(const std::string& keyboard_file) {
    std::ifstream in(keyboard_file);
    std::string line;
    std::vector<std::string> layouts;
    std::vector<std::string> variants;
    while (std::getline(in, line)) {
        const auto equals = line.find('=');
        if (equals == std::string::npos) {
            continue;
        }
        const std::string key = line.substr(0, equals);
        const std::string value = Unquote(line.substr(equals + 1));
        if (key == "XKBLAYOUT") {
            layouts = SplitList(value);
        } else if (key == "XKBVARIANT") {
            variants = SplitList(value);
        }
    }
    std::vector<DesktopInputSource> sources;
    for (std::size_t i = 0; i < layouts.size(); ++i) {
        // An empty layout is skipped, but the index still advances, so the variants after it stay
        // paired with their own layouts.
        if (layouts[i].empty()) {
            continue;
        }
        std::string id = layouts[i];
        if (i < variants.size() && !variants[i].empty()) {
            id += "+" + variants[i];
        }
        sources.push_back({"xkb", id});
    }
    return sources;
}

// An empty XDG_CONFIG_HOME counts as unset. With HOME also unset, the path becomes
// "/.config/fcitx5/profile".
std::string DefaultFcitxProfilePath() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config != nullptr && config[0] != '\0') {
        return std::string(config) + "/fcitx5/profile";
    }
    const char* home = std::getenv("HOME");
    return std::string(home != nullptr ? home : "") + "/.config/fcitx5/profile";
}

// The in-use name leads only if it is one of the items; otherwise the first engine leads, and with
// no engine there is no lead and the group's order stands. For example, items {"keyboard-us",
// "pinyin"} with an empty in-use name give pinyin first, then the us keyboard. Empty names are
// dropped, and the lead is not repeated.
std::vector<DesktopInputSource> SourcesOfFcitxGroup(const FcitxGroup& group) {
    constexpr char kKeyboard[] = "keyboard-";
    const auto is_keyboard = [&](const std::string& name) { return name.rfind(kKeyboard, 0) == 0; };
    std::string first = group.in_use;
    if (std::find(group.items.begin(), group.items.end(), first) == group.items.end()) {
        const auto engine =
            std::find_if(group.items.begin(), group.items.end(),
                         [&](const std::string& name) { return !is_keyboard(name); });
        first = engine == group.items.end() ? std::string() : *engine;
    }
    std::vector<std::string> names;
    if (!first.empty()) {
        names.push_back(first);
    }
    for (const std::string& name : group.items) {
        if (!name.empty() && name != first) {
            names.push_back(name);
        }
    }
    std::vector<DesktopInputSource> sources;
    for (const std::string& name : names) {
        if (is_keyboard(name)) {
            // sizeof counts the terminator, so subtracting one strips exactly "keyboard-". Only
            // the first dash becomes '+': "keyboard-de-nodeadkeys" gives "de+nodeadkeys".
            std::string layout = name.substr(sizeof kKeyboard - 1);
            const auto dash = layout.find('-');
            if (dash != std::string::npos) {
                layout[dash] = '+';
            }
            sources.push_back({"xkb", layout});
        } else {
            sources.push_back({"fcitx", name});
        }
    }
    return sources;
}

// Every section header resets both flags, so only lines inside "[Groups/0]" and its
// "[Groups/0/Items/...]" sections count. A later DefaultIM line replaces an earlier one, and
// "Name=" with nothing after it is ignored. A missing file gives an empty group.
FcitxGroup ReadFcitxProfileGroup(const std::string& profile_file) {
    std::ifstream in(profile_file);
    FcitxGroup group;
    std::string line;
    bool in_first_group = false;
    bool in_first_group_item = false;
    while (std::getline(in, line)) {
        // Strips the carriage return of CRLF files, so that the exact header comparisons still
        // match.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (!line.empty() && line.front() == '[') {
            in_first_group = line == "[Groups/0]";
            in_first_group_item = line.rfind("[Groups/0/Items/", 0) == 0;
            continue;
        }
        if (in_first_group && line.rfind("DefaultIM=", 0) == 0) {
            group.in_use = line.substr(10);
        }
        if (in_first_group_item && line.rfind("Name=", 0) == 0 && line.size() > 5) {
            group.items.push_back(line.substr(5));
        }
    }
    return group;
}

std::vector<DesktopInputSource> ReadFcitxProfile(const std::string& profile_file) {
    return SourcesOfFcitxGroup(ReadFcitxProfileGroup(profile_file));
}

// GTK_IM_MODULE must start with "fcitx" (so "fcitx5" counts too), while XMODIFIERS only needs to
// contain "@im=fcitx".
bool TypesThroughFcitx() {
    const char* module = std::getenv("GTK_IM_MODULE");
    const char* modifiers = std::getenv("XMODIFIERS");
    return (module != nullptr && std::string(module).rfind("fcitx", 0) == 0) ||
           (modifiers != nullptr && std::string(modifiers).find("@im=fcitx") != std::string::npos);
}

std::optional<FcitxGroup> ReadRunningFcitx(const std::string& profile_file) {
    // Only a session bus that is there: without an address GIO would start one of its own.
    std::string address;
    if (const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS"); bus != nullptr && *bus) {
        address = bus;
    } else if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr) {
        const std::string socket = std::string(runtime) + "/bus";
        // The standard per-user socket is used only when it exists; otherwise there is no address
        // and nothing is asked.
        if (::access(socket.c_str(), F_OK) == 0) {
            address = "unix:path=" + socket;
        }
    }
    if (address.empty()) {
        return std::nullopt;
    }
    // Authenticates as a client and registers with the message bus. It gives no observer,
    // cancellable or error, so any failure just yields null.
    std::unique_ptr<GDBusConnection, ObjectDeleter> connection(
        g_dbus_connection_new_for_address_sync(
            address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr));
    if (!connection) {
        return std::nullopt;
    }
    constexpr int kAnswerMs = 1000;
    // NO_AUTO_START keeps D-Bus from launching fcitx5 for the call. A reply of any type other than
    // reply_type, an error, or no answer within 1000 ms yields null.
    const auto call = [&](const char* method, GVariant* parameters,
                          const char* reply_type) -> std::unique_ptr<GVariant, VariantDeleter> {
        return std::unique_ptr<GVariant, VariantDeleter>(g_dbus_connection_call_sync(
            connection.get(), "org.fcitx.Fcitx5", "/controller", "org.fcitx.Fcitx.Controller1",
            method, parameters, G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NO_AUTO_START,
            kAnswerMs, nullptr, nullptr));
    };
    const auto group_name = call("CurrentInputMethodGroup", nullptr, "(s)");
    if (!group_name) {
        return std::nullopt;
    }
    const gchar* name = nullptr;
    // The name is borrowed from group_name, which lives to the end of the function. The floating
    // variant made by g_variant_new is consumed by the call.
    g_variant_get(group_name.get(), "(&s)", &name);
    const auto info = call("InputMethodGroupInfo", g_variant_new("(s)", name), "(sa(ss))");
    if (!info) {
        return std::nullopt;
    }
    FcitxGroup group;
    GVariantIter* items = nullptr;
    const gchar* layout = nullptr;
    // The group's layout string is read but not used; the item iterator is allocated and must be
    // freed once the loop ends.
    g_variant_get(info.get(), "(&sa(ss))", &layout, &items);
    const gchar* item = nullptr;
    const gchar* item_layout = nullptr;
    while (g_variant_iter_next(items, "(&s&s)", &item, &item_layout)) {
        group.items.emplace_back(item);
    }
    g_variant_iter_free(items);
    // On (2): the one it types with now. Off: the one it switches to, as the profile says.
    const auto state = call("State", nullptr, "(i)");
    const auto current = call("CurrentInputMethod", nullptr, "(s)");
    // Stays 0 when State failed, which sends the code to the profile branch.
    gint32 on = 0;
    if (state) {
        g_variant_get(state.get(), "(i)", &on);
    }
    if (on == 2 && current) {
        const gchar* in_use = nullptr;
        g_variant_get(current.get(), "(&s)", &in_use);
        group.in_use = in_use;
    } else {
        // Reads DefaultIM from the first group of the profile file.
        group.in_use = ReadFcitxProfileGroup(profile_file).in_use;
    }
    return group;
}

std::vector<DesktopInputSource> ReadDesktopInputSources(const std::string& keyboard_file,
                                                        const std::string& fcitx_profile) {
    // Prefers the running fcitx5; only when it cannot be asked is the profile file read.
    const auto fcitx = [&] {
        const auto running = ReadRunningFcitx(fcitx_profile);
        return running ? SourcesOfFcitxGroup(*running) : ReadFcitxProfile(fcitx_profile);
    };
    const bool fcitx_first = TypesThroughFcitx();
    // Whichever of fcitx5 and GNOME/IBus comes second is tried only when the first gives nothing.
    std::vector<DesktopInputSource> sources = fcitx_first ? fcitx() : ReadGnomeSources();
    if (sources.empty()) {
        sources = fcitx_first ? ReadGnomeSources() : fcitx();
    }
    if (sources.empty()) {
        sources = ReadKeyboardFile(keyboard_file);
    }
    if (sources.empty()) {
        // The last resort, so the result is never empty.
        sources.push_back({"xkb", "us"});
    }
    return sources;
}

// Each language's keyboards are numbered from 0; the index goes into the high word of the layout
// id. Two "de" sources give "00000407" and "00010407". Each engine becomes a profile with clsid
// "{" + type + "}", enabled, and active only for the first engine of its language, because set
// insert reports true only once.
std::unique_ptr<MemoryInputMethodStore>
MakeStoreFromSources(const std::vector<DesktopInputSource>& sources) {
    auto store = std::make_unique<MemoryInputMethodStore>();
    std::map<std::uint16_t, int> keyboards_of_language;
    std::set<std::uint16_t> languages_with_engine;
    KeyboardLayout first = 0;
    const auto add_keyboard = [&](std::uint16_t language) {
        const int index = keyboards_of_language[language]++;
        // The first keyboard is the language's own ("00000407"); later ones get a layout part
        // of their own ("00010407"), as further layouts of a language do.
        const std::uint32_t layout_id = static_cast<std::uint32_t>(index) << 16 | language;
        store->AddLayout(HexText(layout_id), L"", true);
        return LayoutHandleFromId(HexText(layout_id));
    };
    for (const auto& source : sources) {
        const std::uint16_t language = LanguageOfSource(source);
        if (source.type == "xkb") {
            const KeyboardLayout handle = add_keyboard(language);
            // A first value of 0 means nothing has been chosen yet, so the earliest source in the
            // list wins.
            if (first == 0) {
                first = handle;
            }
            continue;
        }
        TextServiceProfile profile;
        profile.clsid = "{" + source.type + "}";
        profile.language_id = language;
        profile.category = "keyboard";
        profile.profile_guid = source.id;
        profile.active = languages_with_engine.insert(language).second;
        store->AddProfile(profile, Widen(source.id), true);
        if (first == 0) {
            // For an engine that comes first, the chosen handle has the language id in both words,
            // the form the KeyboardLayout comment gives for a language's own keyboard.
            first = static_cast<KeyboardLayout>(language) << 16 | language;
        }
    }
    // Runs after all sources, so these added keyboards come after the listed ones, in ascending
    // language-id order, because the set is ordered.
    for (const std::uint16_t language : languages_with_engine) {
        if (keyboards_of_language.count(language) == 0) {
            add_keyboard(language);
        }
    }
    // Stays unset only when the source list is empty.
    if (first != 0) {
        store->SetCurrentLayout(first);
    }
    return store;
}

// Uses the default keyboard file and fcitx5 profile paths.
std::unique_ptr<InputMethodStore> MakeDesktopInputMethodStore() {
    return MakeStoreFromSources(ReadDesktopInputSources());
}

} // namespace qs::sys
