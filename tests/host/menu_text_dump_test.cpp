// The glyph boxes the window writes for the open menu, read from a frame's
// draw lists: one box per drawn glyph where ImGui's own font lays it out,
// none for spaces or for text clipped away, a new run after a shape; the
// dump's lines and the file written only once the frame is presented.
#include <imgui.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "host/window/menu_text_dump.h"
#include "support/scratch_dir.h"

namespace corvantel {
namespace {

class Frame {
public:
    Frame() {
        ctx_ = ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(320, 200);
        io.DeltaTime = 1.0f / 60.0f;
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
        ImGui::NewFrame();
    }
    ~Frame() { ImGui::DestroyContext(ctx_); }
    const ImDrawData& render() {
        ImGui::Render();
        return *ImGui::GetDrawData();
    }

private:
    ImGuiContext* ctx_;
};

// Where ImGui's font puts the glyph of `c` in a text drawn at `at`.
ImVec4 glyph_box(const char* text, std::size_t index, ImVec2 at) {
    const ImFont* font = ImGui::GetFont();
    const float x = at.x + font->CalcTextSizeA(font->FontSize, 1e9f, 0.0f, text, text + index).x;
    const ImFontGlyph* g = font->FindGlyph(static_cast<ImWchar>(text[index]));
    return {x + g->X0, at.y + g->Y0, x + g->X1, at.y + g->Y1};
}

TEST(MenuTextDumpTest, OneBoxPerDrawnGlyphWhereTheFontLaysItOut) {
    Frame f;
    ImDrawList* list = ImGui::GetForegroundDrawList();
    list->AddText(ImVec2(10, 20), IM_COL32_WHITE, "Ab c");
    list->AddRectFilled(ImVec2(0, 60), ImVec2(50, 70), IM_COL32_WHITE);
    list->AddText(ImVec2(40, 80), IM_COL32_WHITE, "xy");
    // Clipped away entirely, then cut in half by its clip rectangle.
    list->PushClipRect(ImVec2(100, 100), ImVec2(200, 150));
    list->AddText(ImVec2(10, 160), IM_COL32_WHITE, "gone");
    list->AddText(ImVec2(100, 140), IM_COL32_WHITE, "H");
    list->PopClipRect();
    const std::vector<TextGlyphBox> boxes = draw_data_glyph_boxes(f.render(), *ImGui::GetIO().Fonts);

    struct Want {
        const char* text;
        std::size_t index;
        ImVec2 at;
    };
    const Want wants[] = {{"Ab c", 0, {10, 20}}, {"Ab c", 1, {10, 20}}, {"Ab c", 3, {10, 20}},
                          {"xy", 0, {40, 80}},   {"xy", 1, {40, 80}},   {"H", 0, {100, 140}}};
    ASSERT_EQ(boxes.size(), std::size(wants));
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "glyph " << i);
        const ImVec4 b = glyph_box(wants[i].text, wants[i].index, wants[i].at);
        EXPECT_FLOAT_EQ(boxes[i].x0, b.x);
        EXPECT_FLOAT_EQ(boxes[i].y0, b.y);
        EXPECT_FLOAT_EQ(boxes[i].x1, b.z);
        EXPECT_FLOAT_EQ(boxes[i].y1, i == 5 ? 150.0f : b.w);  // cut at the clip rectangle
    }
    // The shape between the two texts starts a new run.
    EXPECT_EQ(boxes[0].text, boxes[2].text);
    EXPECT_NE(boxes[2].text, boxes[3].text);
    EXPECT_EQ(boxes[3].text, boxes[4].text);
}

TEST(MenuTextDumpTest, WrittenWhenPresentedAndOnlyWhenTheTextsChange) {
    quenlo_test::ScratchDir dir;
    const std::string path = dir / "boxes.txt";
    MenuTextDump dump(path);
    auto frame_with = [&](const char* text) {
        Frame f;
        ImGui::GetForegroundDrawList()->AddText(ImVec2(4, 4), IM_COL32_WHITE, text);
        dump.note(f.render(), *ImGui::GetIO().Fonts, 320, 200);
    };
    frame_with("ab");
    EXPECT_FALSE(quenlo_test::read_text(dir / "boxes.txt").has_value()) << "noted, not yet presented";
    dump.write_noted();
    const std::optional<std::string> first = quenlo_test::read_text(dir / "boxes.txt");
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->substr(0, first->find('\n')), "display 320 200 glyphs 2 texts 1");
    EXPECT_EQ(std::count(first->begin(), first->end(), '\n'), 3);
    // The same texts again: the file is left as it is.
    std::remove(path.c_str());
    frame_with("ab");
    dump.write_noted();
    EXPECT_FALSE(quenlo_test::read_text(dir / "boxes.txt").has_value());
    frame_with("abc");
    dump.write_noted();
    const std::optional<std::string> changed = quenlo_test::read_text(dir / "boxes.txt");
    ASSERT_TRUE(changed.has_value());
    EXPECT_EQ(changed->substr(0, changed->find('\n')), "display 320 200 glyphs 3 texts 1");
}

TEST(MenuTextDumpTest, AFileThatCannotBeWrittenIsSaidOnceAndLeftAlone) {
    quenlo_test::ScratchDir dir;
    MenuTextDump dump(dir / "missing/boxes.txt");
    Frame f;
    ImGui::GetForegroundDrawList()->AddText(ImVec2(4, 4), IM_COL32_WHITE, "ab");
    const ImDrawData& data = f.render();
    testing::internal::CaptureStderr();
    dump.note(data, *ImGui::GetIO().Fonts, 320, 200);
    dump.write_noted();
    EXPECT_FALSE(dump.enabled());
    dump.note(data, *ImGui::GetIO().Fonts, 320, 200);
    dump.write_noted();
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("cannot write the menu's text boxes to "), std::string::npos) << said;
    EXPECT_EQ(said.find("cannot write", said.find("cannot write") + 1), std::string::npos) << said;
}

}  // namespace
}  // namespace corvantel
