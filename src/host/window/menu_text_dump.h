#pragma once
// The texts of one rendered ImGui frame as its draw lists hold them: a box
// per glyph quad, in window pixels, cut to the clip rectangle it was drawn
// under, each numbered by its run (glyphs laid down one after another with
// no shape between them: one text, or texts drawn in a row). With CORVANTEL_MENU_TEXT_DUMP naming a file the window
// writes the boxes of each frame of the open settings menu there whenever
// they change, so that a check of the real window can hold them against a
// screenshot of it.
#include <cstdint>
#include <string>
#include <vector>

struct ImDrawData;
struct ImFontAtlas;

namespace corvantel {

struct TextGlyphBox {
    float x0, y0, x1, y1;
    std::uint32_t text;
};

// Glyph quads are told from shapes by their first corner, which lies on a
// glyph's top-left texture corner in `fonts`; quads clipped away entirely
// are left out.
std::vector<TextGlyphBox> draw_data_glyph_boxes(const ImDrawData& data, const ImFontAtlas& fonts);

// "display W H glyphs N texts T", then one "glyph X0 Y0 X1 Y1 TEXT" line
// per box.
std::string glyph_boxes_text(const std::vector<TextGlyphBox>& boxes, int width, int height);

// The file of the menu's boxes: noted from a frame's draw data, written
// (whole, under a temporary name) once that frame is presented and only
// when its text differs from the last one written, so that whatever the
// file says is on the screen already. One line when it cannot be written.
class MenuTextDump {
public:
    explicit MenuTextDump(std::string path) : path_(std::move(path)) {}
    bool enabled() const { return !path_.empty() && !refused_; }
    void note(const ImDrawData& data, const ImFontAtlas& fonts, int width, int height);
    void write_noted();

private:
    std::string path_;
    std::string last_;
    std::string noted_;
    bool refused_ = false;
};

}  // namespace corvantel
