// Messages on standard error: each module's prefix, then the text exactly
// as printf would give it, short or long.
#include <gtest/gtest.h>

#include <string>

#include "platform/log/messages.h"

namespace {

using quenlo::log::Module;

TEST(MessagesTest, EachModulePrintsItsPrefixBeforeTheText) {
    // The entry for plain expects an empty prefix, so its line must come out as the bare text.
    // Note that the separators differ: some prefixes are bracketed tags followed by a space,
    // others are names followed by a colon and a space.
    const std::pair<Module, const char*> cases[] = {
        {Module::plain, ""},
        {Module::corvantel_runtime, "[corvantel:runtime] "},
        {Module::corvantel_save, "[corvantel:save] "},
        {Module::corvantel_diagnostics, "[corvantel:diagnostics] "},
        {Module::audio, "[audio] "},
        {Module::gba_bus, "[gba:bus] "},
        {Module::gba_io, "[gba:io] "},
        {Module::dma_watch, "[dma-watch] "},
        {Module::dma_watch_timed, "[dma-watch:timed] "},
        {Module::mmio_dump, "[mmio-dump] "},
        {Module::runtime, "runtime: "},
        {Module::runtime_arm, "runtime_arm: "},
        {Module::runtime_break, "runtime_break: "},
        {Module::runtime_irq, "runtime_irq: "},
        {Module::runtime_trace, "runtime_trace: "},
        {Module::self_heal, "self_heal: "},
        {Module::rtc, "rtc: "},
    };
    for (auto [module, prefix] : cases) {
        testing::internal::CaptureStderr();
        // The arguments cover a signed int, a string and a zero-padded hex value: 0xABC must print
        // as 0x00000ABC.
        quenlo::log::message(module, "n=%d s=%s pc=0x%08X\n", -3, "x", 0xABCu);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string(prefix) + "n=-3 s=x pc=0x00000ABC\n");
        // prefix() must agree with what message() really wrote, since both are compared with the
        // same table entry.
        EXPECT_STREQ(quenlo::log::prefix(module), prefix);
    }
}

TEST(MessagesTest, TextLongerThanTheLineBufferArrivesWhole) {
    // 15 prefix bytes + text + 3: 493 fills the 512-byte line buffer, 494 does not fit.
    const std::size_t lengths[] = {480, 493, 494, 495, 5000};
    for (std::size_t length : lengths) {
        const std::string text(length, 'q');
        testing::internal::CaptureStderr();
        // The "|7" and newline after the long text are the 3 extra bytes. 15 + 493 + 3 is 511,
        // which leaves one byte for the terminating null; 494 brings it to 512 and leaves none.
        // Having them last shows that neither the tail nor the later argument is lost.
        quenlo::log::message(Module::runtime_trace, "%s|%u\n", text.c_str(), 7u);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "runtime_trace: " + text + "|7\n") << length;
    }
}

TEST(MessagesTest, NoTextWritesOnlyThePrefix) {
    testing::internal::CaptureStderr();
    quenlo::log::message(Module::audio, "%s", "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[audio] ");
}

}  // namespace
