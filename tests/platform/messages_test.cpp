// Messages on standard error: each module's prefix, then the text exactly
// as printf would give it, short or long.
#include <gtest/gtest.h>

#include <string>

#include "platform/log/messages.h"

namespace {

using quenlo::log::Module;

TEST(MessagesTest, EachModulePrintsItsPrefixBeforeTheText) {
    const std::pair<Module, const char*> cases[] = {
        {Module::Plain, ""},
        {Module::CorvantelRuntime, "[corvantel:runtime] "},
        {Module::CorvantelSave, "[corvantel:save] "},
        {Module::CorvantelDiagnostics, "[corvantel:diagnostics] "},
        {Module::Audio, "[audio] "},
        {Module::GbaBus, "[gba:bus] "},
        {Module::GbaIo, "[gba:io] "},
        {Module::DmaWatch, "[dma-watch] "},
        {Module::DmaWatchTimed, "[dma-watch:timed] "},
        {Module::MmioDump, "[mmio-dump] "},
        {Module::Runtime, "runtime: "},
        {Module::RuntimeArm, "runtime_arm: "},
        {Module::RuntimeBreak, "runtime_break: "},
        {Module::RuntimeIrq, "runtime_irq: "},
        {Module::RuntimeTrace, "runtime_trace: "},
        {Module::SelfHeal, "self_heal: "},
        {Module::Rtc, "rtc: "},
    };
    for (auto [module, prefix] : cases) {
        testing::internal::CaptureStderr();
        quenlo::log::message(module, "n=%d s=%s pc=0x%08X\n", -3, "x", 0xABCu);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string(prefix) + "n=-3 s=x pc=0x00000ABC\n");
        EXPECT_STREQ(quenlo::log::prefix(module), prefix);
    }
}

TEST(MessagesTest, TextLongerThanTheLineBufferArrivesWhole) {
    // 15 prefix bytes + text + 3: 493 fills the 512-byte line buffer, 494 does not fit.
    const std::size_t lengths[] = {480, 493, 494, 495, 5000};
    for (std::size_t length : lengths) {
        const std::string text(length, 'q');
        testing::internal::CaptureStderr();
        quenlo::log::message(Module::RuntimeTrace, "%s|%u\n", text.c_str(), 7u);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "runtime_trace: " + text + "|7\n") << length;
    }
}

TEST(MessagesTest, NoTextWritesOnlyThePrefix) {
    testing::internal::CaptureStderr();
    quenlo::log::message(Module::Audio, "%s", "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[audio] ");
}

}  // namespace
