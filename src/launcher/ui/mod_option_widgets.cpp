// One option row of a mod feature: a checkbox, a choice combo, a text field
// or the integer editor, writing a changed value back through the table.
// Values travel as text both ways; nothing here reads them beyond the type.
#include <imgui.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>

#include "launcher/emoji/emoji_text.h"
#include "launcher/records/launcher_records.h"
#include "launcher/ui/launcher_file_pickers.h"
#include "launcher/ui/launcher_widgets.h"
#include "launcher/ui/mod_pages.h"

namespace corvantel {
namespace {

// A table may claim any count; the combo reads no more than this.
constexpr std::int32_t kMaxChoices = 1024;

// `value` is the number in the field, `source` the stored text it belongs to. Comparing `source`
// with the option's present text shows whether the stored value changed.
struct IntegerEdit {
    std::int64_t value = 0;
    std::string source;
};

// One entry per option row, by the id of its "##integer" field; the user's
// edit survives between frames until the stored value changes.
std::unordered_map<ImGuiID, IntegerEdit>& integer_edits() {
    static std::unordered_map<ImGuiID, IntegerEdit> edits;
    return edits;
}

// The minimum is applied last, so it holds even if the bounds are crossed: 5 with min 10 and max 3
// becomes 3, then 10.
std::int64_t clamp_min_wins(std::int64_t v, std::int64_t min, std::int64_t max) {
    if (v > max) v = max;
    if (v < min) v = min;
    return v;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Does not test for hovering itself; callers do that first. An empty description opens no tooltip.
void description_tooltip(const QuenloLauncherCModOption& option) {
    if (option.description[0] == '\0') return;
    ImGui::BeginTooltip();
    ImGui::PushTextWrapPos(420);
    ImGui::TextUnformatted(option.description);
    ImGui::PopTextWrapPos();
    ImGui::EndTooltip();
}

// The width applies to the next item only, so the field has to be drawn directly after this call.
void label_then_field(const QuenloLauncherCModOption& option) {
    ImGui::TextUnformatted(option.label);
    ImGui::SameLine(260);
    ImGui::SetNextItemWidth(230);
}

}  // namespace

// Reads a whole decimal number: blanks in front and one sign are allowed. Null or empty text gives
// 0, while text that is no number or does not fit gives `min`. So " -12" gives -12, and "12a" or
// "12 " gives `min`.
std::int64_t mod_integer_parse(const char* value, std::int64_t min) {
    if (value == nullptr || value[0] == '\0') return 0;
    const char* p = value;
    while (is_blank(*p)) ++p;
    bool negative = false;
    // Steps over either sign, but only a minus sets the flag.
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    // At least one digit is needed, so a sign alone counts as malformed.
    if (*p < '0' || *p > '9') return min;
    // Accumulated as a negative number, which reaches the smallest value.
    std::int64_t acc = 0;
    constexpr std::int64_t kLowest = INT64_MIN;
    for (; *p >= '0' && *p <= '9'; ++p) {
        const int digit = *p - '0';
        // Tests before multiplying, so the sum cannot overflow. The division rounds towards zero:
        // after -922337203685477580, the digit 8 still fits and reaches the smallest value, while
        // 9 makes the limit -922337203685477579 and is refused.
        if (acc < (kLowest + digit) / 10) return min;
        acc = acc * 10 - digit;
    }
    if (*p != '\0') return min;
    if (!negative) {
        // The smallest value has no positive counterpart, so the same digits without a minus are
        // out of range.
        if (acc == kLowest) return min;
        return -acc;
    }
    return acc;
}

// Clamps the number, then rounds it down to min plus a multiple of the step. With min 5, max 20
// and step 4, 14 lies 9 above min and becomes 13, and 20 becomes 17. A step of 0 or less counts as
// 1.
std::int64_t mod_integer_on_grid(std::int64_t typed, std::int64_t min, std::int64_t max, std::int64_t step) {
    const std::uint64_t grid = step > 0 ? static_cast<std::uint64_t>(step) : 1u;
    const std::int64_t v = clamp_min_wins(typed, min, max);
    // v - min is never negative here, and exact as an unsigned difference.
    const std::uint64_t above = static_cast<std::uint64_t>(v) - static_cast<std::uint64_t>(min);
    // Unsigned arithmetic keeps this exact even if the range is wider than a signed 64-bit number
    // can hold.
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(v) - above % grid);
}

// Returns true in a frame that commits a value, and only then fills value_out.
bool draw_integer_option(const QuenloLauncherCModOption& option, char value_out[128]) {
    label_then_field(option);
    // The length is bounded because the text may fill its array without a terminator.
    const std::string value(option.value, strnlen(option.value, sizeof option.value));
    // The id depends on the ids pushed by the caller, which is why each option row pushes its own
    // before drawing.
    const ImGuiID id = ImGui::GetID("##integer");
    IntegerEdit& edit = integer_edits()[id];
    // New stored text replaces the number in the field; as long as it stays the same, half-typed
    // input is left alone.
    if (edit.source != value) {
        edit.value = clamp_min_wins(mod_integer_parse(value.c_str(), option.min), option.min, option.max);
        edit.source = value;
    }
    const std::int64_t step = option.step > 0 ? option.step : 1;
    // The step buttons are drawn here: this ImGui's own ones trip its
    // edit-marking check while the field is typed into.
    const ImGuiStyle& style = ImGui::GetStyle();
    const float button = ImGui::GetFrameHeight();
    const float width = ImGui::CalcItemWidth();
    ImGui::BeginGroup();
    // Leaves room for both buttons: a width of 230 with buttons of 20 and gaps of 4 gives a field
    // of 182. The floor of 1 matters because ImGui gives a negative width another meaning.
    ImGui::SetNextItemWidth(std::max(1.0f, width - (button + style.ItemInnerSpacing.x) * 2));
    const bool changed = ImGui::InputScalar("##integer", ImGuiDataType_S64, &edit.value, nullptr, nullptr, nullptr, 0);
    // Typing commits when the field is left; a step button at once.
    bool commit = ImGui::IsItemDeactivatedAfterEdit() || (changed && !ImGui::IsItemActive());
    ImGui::PushID("##integer");
    // A button held down keeps firing, and each repeat commits a value.
    ImGui::PushButtonRepeat(true);
    ImGui::SameLine(0, style.ItemInnerSpacing.x);
    if (ImGui::Button("-", ImVec2(button, button))) {
        // Stops at the smallest value instead of overflowing; the step is at least 1, so the
        // comparison itself cannot overflow.
        edit.value = edit.value < INT64_MIN + step ? INT64_MIN : edit.value - step;
        commit = true;
    }
    ImGui::SameLine(0, style.ItemInnerSpacing.x);
    if (ImGui::Button("+", ImVec2(button, button))) {
        edit.value = edit.value > INT64_MAX - step ? INT64_MAX : edit.value + step;
        commit = true;
    }
    ImGui::PopButtonRepeat();
    ImGui::PopID();
    // The group turns the field and its buttons into one item, so the caller's hover test covers
    // all three.
    ImGui::EndGroup();
    if (!commit) return false;
    edit.value = mod_integer_on_grid(edit.value, option.min, option.max, option.step);
    std::snprintf(value_out, 128, "%lld", static_cast<long long>(edit.value));
    // Remembers the text handed out. If the table stores it, the next frame sees no change; if it
    // refuses, the old text differs from this and the field returns to the stored value.
    edit.source = value_out;
    return true;
}

// Edits `work` in place and returns true if the user changed it. It never writes to the table;
// that is left to the caller, which lets feature options and package options share it.
bool draw_mod_option_widget(const QuenloLauncherCModOption& option, const ModChoiceReader& choice, char work[128],
                            bool* hovered) {
    bool changed = false;
    switch (option.type) {
        case 0: {
            // Only the exact text "true" ticks the box.
            bool ticked = std::strcmp(work, "true") == 0;
            if (ImGui::Checkbox(option.label, &ticked)) {
                std::snprintf(work, 128, "%s", ticked ? "true" : "false");
                changed = true;
            }
            break;
        }
        case 1: {
            label_then_field(option);
            const std::int32_t count = option.choice_count < kMaxChoices ? option.choice_count : kMaxChoices;
            // The reader may be empty, in which case the combo has no entries and shows the raw
            // value.
            auto read = [&](std::int32_t i, QuenloLauncherCModChoice& c) {
                std::memset(&c, 0, sizeof c);
                if (!choice || !choice(i, c)) return false;
                mod_record_seal(c);
                return true;
            };
            // Stays the stored text if no choice has that value, so an unlisted value is still
            // visible.
            std::string preview = work;
            for (std::int32_t i = 0; i < count; ++i) {
                QuenloLauncherCModChoice c;
                if (!read(i, c) || std::strcmp(c.value, work) != 0) continue;
                preview = c.label[0] != '\0' ? c.label : c.value;
                break;
            }
            if (ImGui::BeginCombo("##choice", preview.c_str())) {
                for (std::int32_t i = 0; i < count; ++i) {
                    QuenloLauncherCModChoice c;
                    if (!read(i, c)) continue;
                    const bool selected = std::strcmp(c.value, work) == 0;
                    // The index keeps choices with equal labels apart.
                    ImGui::PushID(i);
                    if (ImGui::Selectable(c.label, selected)) {
                        copy_text_utf8(work, 128, c.value);
                        changed = true;
                    }
                    if (selected) ImGui::SetItemDefaultFocus();
                    ImGui::PopID();
                }
                ImGui::EndCombo();
            }
            break;
        }
        case 3: {
            char out[128];
            if (draw_text_field(option, out)) {
                copy_text_utf8(work, 128, out);
                changed = true;
            }
            break;
        }
        // Type 2 and unknown types alike get the integer editor.
        default: {
            char out[128];
            if (draw_integer_option(option, out)) {
                copy_text_utf8(work, 128, out);
                changed = true;
            }
            break;
        }
    }
    // Refers to the item drawn last, so nothing may be drawn between the switch and this line.
    if (hovered != nullptr) *hovered = ImGui::IsItemHovered();
    return changed;
}

void draw_mod_option_tooltip(const QuenloLauncherCModOption& option) { description_tooltip(option); }

// Draws one option of a feature from a copy of its value and writes the copy back if it changed.
void draw_mod_option(LauncherModel* model, const QuenloLauncherCModFeature& feature,
                     const QuenloLauncherCModOption& option) {
    const ::LauncherModOps* ops = model != nullptr ? model->mod_ops : nullptr;
    // The widgets use fixed names such as "##choice", so without this id the rows would share
    // their state.
    ImGui::PushID(option.id);
    char work[128];
    copy_text_utf8(work, sizeof work, std::string(option.value, strnlen(option.value, sizeof option.value)).c_str());
    const bool locked = option.locked != 0;
    if (locked) ImGui::BeginDisabled(true);
    ModChoiceReader choice;
    if (ops != nullptr && ops->get_option_choice != nullptr) {
        choice = [&](std::int32_t i, QuenloLauncherCModChoice& out) {
            return ops->get_option_choice(ops->user_data, feature.package_id, feature.id, option.id, i, &out) != 0;
        };
    }
    bool hovered = false;
    const bool changed = draw_mod_option_widget(option, choice, work, &hovered);
    if (locked) {
        // A locked option shows its value and never writes it.
        ImGui::EndDisabled();
        if (hovered) description_tooltip(option);
        ImGui::PopID();
        return;
    }
    if (hovered) description_tooltip(option);
    // A missing table or setter counts as a failed write. The copy is dropped in any case, and the
    // next frame draws what the table holds.
    if (changed && (ops == nullptr || ops->set_option_value == nullptr ||
                    ops->set_option_value(ops->user_data, feature.package_id, feature.id, option.id, work) == 0)) {
        mod_report_failure(model);
    }
    ImGui::PopID();
}

}  // namespace corvantel
