#pragma once
// Compares the shadow mixer's driver-rate output with what the game really
// feeds the FIFOs, and decides whether the shadow may replace it ("live").
#include <cstdint>
#include <string>
#include <vector>

namespace gba {

class Mp2kVerifier {
public:
    static constexpr std::uint32_t kPointSamples = 64;   // samples per envelope point
    static constexpr std::size_t kHistoryPoints = 1024;  // points per verdict
    static constexpr std::uint32_t kMaxRequired = 16;

    Mp2kVerifier();
    void reset();

    // Feeds one sample of the four signals; true with (correlation, ratio)
    // when a verdict window has just been completed.
    bool update_envelopes(const float x[4], float* correlation, float* ratio);
    // 0 no verdict, 1 good, 2 bad.
    int step(const float x[4]);
    void revert(std::string message);

    // Envelopes: hardware A, hardware B, shadow right, shadow left.
    float envelope[4] = {};
    std::vector<float> history[4];
    std::uint32_t sample_counter = 0;
    std::uint32_t strikes = 0;
    float gain = 1.0f;
    std::uint8_t calibrated = 0;
    float calibration[3] = {};
    std::uint32_t calibration_count = 0;
    std::uint8_t live = 0;
    std::uint32_t required = 1;
    std::uint32_t good = 0;
    std::uint64_t reverts = 0;
    std::string message;
    float last_correlation = 0.0f;
    float last_ratio = 0.0f;
    std::uint8_t weak_correlation = 0;

private:
    void calibrate(float ratio);
    int good_verdict();
    int bad_verdict(float correlation, float ratio, bool weak);
};

// Pearson correlation of the shadow taken up to 56 points earlier with the
// hardware; exposed for tests of the verdict window.
float mp2k_best_lag_correlation(const std::vector<float>& hw_a, const std::vector<float>& hw_b,
                                const std::vector<float>& shadow_r, const std::vector<float>& shadow_l);

}  // namespace gba
