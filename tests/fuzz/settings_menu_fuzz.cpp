// Random menus and random input for the settings menu model, run under
// AddressSanitizer. Checks after every step: the path stays within 191
// characters and eight levels, the selection stays inside the list, values
// stay inside their ranges, and open/close callbacks alternate.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "host/menu/settings_menu.h"

namespace {

using namespace corvantel;

struct Host {
    std::vector<std::int32_t> values;
    int open_state = 0;
    bool alternation_broken = false;
    bool out_of_range = false;
    fuzz::Rng* rng = nullptr;
};

Host* host_of(void* p) { return static_cast<Host*>(p); }

std::size_t index_of(const SettingsItem* item) {
    // Items carry their slot in the key ("k<index>").
    return static_cast<std::size_t>(std::strtoul(item->key + 1, nullptr, 10));
}

bool get_value(void* p, const SettingsItem* item, std::int32_t* out) {
    Host* h = host_of(p);
    if (item->key[0] != 'k' || h->rng->below(16) == 0) return false;
    *out = h->values[index_of(item) % h->values.size()];
    return true;
}
bool set_value(void* p, const SettingsItem* item, std::int32_t v) {
    Host* h = host_of(p);
    if (item->key[0] != 'k') return true;
    const bool toggle_bad = item->kind == kSettingsToggle && v != 0 && v != 1;
    const bool range_bad = item->kind == kSettingsRange && (v < item->min || v > std::max(item->min, item->max));
    if (toggle_bad || range_bad) h->out_of_range = true;
    h->values[index_of(item) % h->values.size()] = v;
    return h->rng->below(8) != 0;
}
bool run_action(void* p, const SettingsItem*) { return host_of(p)->rng->below(2) == 0; }
bool is_enabled(void* p, const SettingsItem*) { return host_of(p)->rng->below(10) != 0; }
void on_open_changed(void* p, int open, int, int) {
    Host* h = host_of(p);
    if (open == h->open_state) h->alternation_broken = true;
    h->open_state = open;
}
bool get_text(void* p, const SettingsItem*, char* buffer, std::uint64_t size) {
    // Fill the whole buffer without a terminator: the menu must terminate it.
    std::memset(buffer, 'T', size);
    return host_of(p)->rng->below(2) == 0;
}
bool set_text(void*, const SettingsItem*, const char* text, SettingsMenu*) { return std::strlen(text) < 100; }

std::string random_path(fuzz::Rng& rng) {
    static const char* const kPieces[] = {"Audio", "Video", "/", "//", "A", "", "Deep", "x"};
    std::string path;
    const std::uint32_t parts = rng.below(12);
    for (std::uint32_t i = 0; i < parts; ++i) {
        if (i > 0) path += "/";
        if (rng.below(20) == 0) path += std::string(rng.below(260), static_cast<char>('a' + rng.below(3)));
        else path += kPieces[rng.below(8)];
    }
    return path;
}

}  // namespace

int main(int argc, char** argv) {
    const std::uint64_t iterations = fuzz::iterations(argc, argv, 20000);
    fuzz::Rng rng(0x5e771265);
    for (std::uint64_t it = 0; it < iterations; ++it) {
        Host host;
        host.rng = &rng;
        const std::uint32_t extra_count = rng.below(12);
        std::vector<std::string> keys(extra_count), paths(extra_count);
        std::vector<SettingsItem> extra(extra_count);
        static const char* const kOptions[] = {"one", "two", "three"};
        static const std::int32_t kOptionValues[] = {-5, 7, 1 << 30};
        for (std::uint32_t i = 0; i < extra_count; ++i) {
            keys[i] = "k" + std::to_string(i);
            paths[i] = random_path(rng);
            SettingsItem& item = extra[i];
            item.key = keys[i].c_str();
            item.section = rng.below(6) == 0 ? nullptr : paths[i].c_str();
            item.label = "label";
            item.kind = rng.below(6);
            item.min = static_cast<std::int32_t>(rng.next());
            item.max = rng.below(2) ? static_cast<std::int32_t>(
                                          std::min<std::int64_t>(std::int64_t{item.min} + rng.below(5), INT32_MAX))
                                    : INT32_MAX;
            item.step = static_cast<std::int32_t>(rng.next());
            if (rng.below(2)) {
                item.options = kOptions;
                item.option_count = rng.below(4);
                item.option_values = rng.below(2) ? kOptionValues : nullptr;
            }
        }
        host.values.assign(extra_count + 1, 0);
        for (auto& v : host.values) v = static_cast<std::int32_t>(rng.next());

        SettingsMenuDesc d{};
        d.user_data = &host;
        d.get_value = get_value;
        d.set_value = set_value;
        d.run_action = rng.below(4) ? run_action : nullptr;
        d.is_enabled = rng.below(2) ? is_enabled : nullptr;
        d.on_open_changed = on_open_changed;
        d.get_text = get_text;
        d.set_text = set_text;
        d.capabilities = rng.next() & ((1ull << 22) - 1) & (rng.below(2) ? ~0ull : 0ull);
        d.view_mode_flags = rng.below(8);
        d.window_scale_max = static_cast<std::int32_t>(rng.next());
        d.extra_items = extra.data();
        d.extra_count = extra_count;
        SettingsMenu* menu = settings_menu_create(&d);
        if (menu == nullptr) {
            if (extra_count > 0) fuzz::fail("settings_menu", "refused a non-empty list", it);
            continue;
        }
        const std::uint32_t steps = 1 + rng.below(200);
        for (std::uint32_t s = 0; s < steps; ++s) {
            switch (rng.below(10)) {
                case 0: settings_menu_enter_group(menu, rng.below(6)); break;
                case 1: settings_menu_select_section(menu, rng.below(6)); break;
                case 2:
                    settings_menu_commit_text(menu, settings_menu_entry(menu, rng.below(6), nullptr, 0),
                                              menu->edit_buffer);
                    break;
                case 3:
                    if (rng.below(8) == 0) menu->toast_frames = 0;  // the toast runs out
                    settings_menu_activate(menu, rng.below(2) ? 1 : -1, rng.below(2), rng.below(2));
                    break;
                default:
                    settings_menu_input(menu, static_cast<int>(rng.below(9)) - 1, rng.below(4) != 0, rng.below(4) == 0);
                    break;
            }
            char crumb[16];
            settings_menu_breadcrumb(menu, crumb, sizeof crumb);
            if (std::strlen(menu->path) > kSettingsPathMax || menu->path_depth > kSettingsDepthMax)
                fuzz::fail("settings_menu", "path past its limits", it);
            if (std::memchr(menu->edit_buffer, '\0', sizeof menu->edit_buffer) == nullptr)
                fuzz::fail("settings_menu", "edit buffer not terminated", it);
            const std::uint64_t count = settings_menu_entry_count(menu);
            if (menu->focus == 1 && count > 0 && menu->selected >= count)
                fuzz::fail("settings_menu", "selection outside the list", it);
            if ((menu->open != 0) != (host.open_state != 0))
                fuzz::fail("settings_menu", "open flag and callbacks disagree", it);
            if (host.alternation_broken) fuzz::fail("settings_menu", "open/close callbacks repeated", it);
        }
        if (host.out_of_range) fuzz::fail("settings_menu", "stored a value outside its item's range", it);
        settings_menu_destroy(menu);
        if (host.open_state != 0) fuzz::fail("settings_menu", "destroy left the menu open for the host", it);
    }
    return 0;
}
