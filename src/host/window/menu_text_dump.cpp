/*
 * Recovers the text boxes of a rendered ImGui frame from its triangles and keeps a file in step
 * with them. MenuTextDump::note turns the draw data into boxes and then into text, and holds that
 * text if it differs from the last one written. write_noted, called after the frame is presented,
 * puts the held text in the file. A failed write turns both methods off for the rest of the
 * object's life.
 */
#include "host/window/menu_text_dump.h"

#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <utility>

#include "host/window/window_messages.h"
#include "platform/folder_write.h"

namespace corvantel {

// Collects the top-left texture corner of each glyph in each font, then looks up every triangle's
// first vertex among them. The floats are compared exactly, so texture coordinates must reach the
// vertices unrounded.
std::vector<TextGlyphBox> draw_data_glyph_boxes(const ImDrawData& data, const ImFontAtlas& fonts) {
    std::set<std::pair<float, float>> corners;
    for (const ImFont* font : fonts.Fonts)
        for (const ImFontGlyph& g : font->Glyphs) corners.insert({g.U0, g.V0});
    std::vector<TextGlyphBox> out;
    std::uint32_t text = 0;
    bool in_text = false;
    for (int l = 0; l < data.CmdListsCount; ++l) {
        const ImDrawList* list = data.CmdLists[l];
        for (const ImDrawCmd& cmd : list->CmdBuffer) {
            if (cmd.UserCallback != nullptr) continue;
            in_text = false;
            // A quad is two triangles over the same four corners: the second
            // gives the same box as the first.
            ImVec4 previous{-1, -1, -1, -1};
            // Stepping by whole triangles, the test t + 2 < ElemCount never reads past the
            // command's indices: 6 indices give t = 0 and 3.
            for (unsigned t = 0; t + 2 < cmd.ElemCount; t += 3) {
                const ImDrawVert* v[3];
                for (unsigned k = 0; k < 3; ++k)
                    v[k] = &list->VtxBuffer[cmd.VtxOffset + list->IdxBuffer[cmd.IdxOffset + t + k]];
                if (corners.count({v[0]->uv.x, v[0]->uv.y}) == 0) {
                    in_text = false;
                    continue;
                }
                ImVec4 box{v[0]->pos.x, v[0]->pos.y, v[0]->pos.x, v[0]->pos.y};
                for (const ImDrawVert* p : v) {
                    box.x = std::min(box.x, p->pos.x), box.y = std::min(box.y, p->pos.y);
                    box.z = std::max(box.z, p->pos.x), box.w = std::max(box.w, p->pos.y);
                }
                if (in_text && box.x == previous.x && box.y == previous.y && box.z == previous.z && box.w == previous.w)
                    continue;
                // The number goes up before the clip test, so a run that is clipped away entirely
                // still uses one and the numbers in the result can have gaps.
                if (!in_text) ++text;
                in_text = true;
                previous = box;
                const float x0 = std::max(box.x, cmd.ClipRect.x), y0 = std::max(box.y, cmd.ClipRect.y);
                const float x1 = std::min(box.z, cmd.ClipRect.z), y1 = std::min(box.w, cmd.ClipRect.w);
                if (x1 <= x0 || y1 <= y0) continue;  // scrolled out of its pane
                out.push_back({x0, y0, x1, y1, text});
            }
        }
    }
    return out;
}

std::string glyph_boxes_text(const std::vector<TextGlyphBox>& boxes, int width, int height) {
    // Distinct numbers are counted because of those gaps: boxes from runs 1 and 3 make 2 texts,
    // not 3.
    std::set<std::uint32_t> texts;
    for (const TextGlyphBox& b : boxes) texts.insert(b.text);
    char line[128];
    std::snprintf(line, sizeof line, "display %d %d glyphs %zu texts %zu\n", width, height, boxes.size(), texts.size());
    std::string out = line;
    for (const TextGlyphBox& b : boxes) {
        std::snprintf(line, sizeof line, "glyph %.2f %.2f %.2f %.2f %u\n", static_cast<double>(b.x0),
                      static_cast<double>(b.y0), static_cast<double>(b.x1), static_cast<double>(b.y1), b.text);
        out += line;
    }
    return out;
}

void MenuTextDump::note(const ImDrawData& data, const ImFontAtlas& fonts, int width, int height) {
    if (!enabled()) return;
    std::string text = glyph_boxes_text(draw_data_glyph_boxes(data, fonts), width, height);
    if (text != last_) noted_ = std::move(text);
}

void MenuTextDump::write_noted() {
    if (noted_.empty() || !enabled()) return;
    platform::MadeFile out(path_);
    // The checks run in order and stop at the first failure, so a file that couldn't be opened or
    // fully written is never committed.
    const bool written = out.stream() != nullptr && std::fputs(noted_.c_str(), out.stream()) >= 0 && out.commit();
    if (!written) {
        // Once: a frame later would fail the same way.
        refused_ = true;
        window_say("host_window: cannot write the menu's text boxes to %s: %s\n", path_.c_str(), out.error().c_str());
        return;
    }
    // last_ changes only after a successful commit. The clear is needed because a moved-from
    // string has no guaranteed content, and write_noted takes an empty noted_ to mean nothing is
    // waiting.
    last_ = std::move(noted_);
    noted_.clear();
}

}  // namespace corvantel
