/*
 * Judges how closely the shadow follows the hardware mix and decides when it may replace it. Each
 * call to step feeds four envelopes, two for the hardware FIFOs and then two for the shadow's
 * right and left; their sampled points fill the histories. A full set is reduced to a correlation
 * and a level ratio, which lead to a good verdict, a bad one, or a calibration. Good verdicts
 * bring the shadow live, repeated bad ones revert it, and each revert raises the number of good
 * ones needed to return.
 */
#include "gba/apu/mp2k_verifier.h"

#include "gba/apu/mp2k_memory.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace gba {
namespace {

// Equals a time constant of about 133 samples, or 2 ms at 65,536 Hz.
constexpr float kEnvelopeRate = 0.0075f;
constexpr double kMinHardwareLevel = 0.002;
constexpr double kFlatHardware = 1e-10;
constexpr double kMinVariance = 1e-12;
constexpr std::size_t kMaxLag = 56;  // points the shadow may lead by
// Shorter than the history by the largest lag, so the shifted shadow window stays inside its data.
constexpr std::size_t kWindow = Mp2kVerifier::kHistoryPoints - kMaxLag;

double mean_of(const std::vector<float>& v) {
    double s = 0.0;
    for (float x : v) s += x;
    return v.empty() ? 0.0 : s / static_cast<double>(v.size());
}

double squared_deviation(const std::vector<float>& v, double m) {
    double s = 0.0;
    for (float x : v) s += (x - m) * (x - m);
    return s;
}

// Pearson correlation of a[0..n) and b[0..n); false when either is flat.
bool pearson(const float* a, const float* b, std::size_t n, double* r) {
    double ma = 0.0, mb = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        ma += a[i];
        mb += b[i];
    }
    ma /= static_cast<double>(n);
    mb /= static_cast<double>(n);
    double saa = 0.0, sbb = 0.0, sab = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double da = a[i] - ma, db = b[i] - mb;
        saa += da * da;
        sbb += db * db;
        sab += da * db;
    }
    // Checked before the division, which a flat input would turn into 0/0; *r is left unset then.
    if (saa / static_cast<double>(n) <= kMinVariance || sbb / static_cast<double>(n) <= kMinVariance) return false;
    *r = sab / std::sqrt(saa * sbb);
    return true;
}

bool within(float x, float lo, float hi) { return x >= lo && x <= hi; }

}  // namespace

float mp2k_best_lag_correlation(const std::vector<float>& hw_a, const std::vector<float>& hw_b,
                                const std::vector<float>& shadow_r, const std::vector<float>& shadow_l) {
    const std::size_t n = Mp2kVerifier::kHistoryPoints;
    if (hw_a.size() < n || hw_b.size() < n || shadow_r.size() < n || shadow_l.size() < n) return 0.0f;
    bool any = false;
    double best = 0.0;
    for (std::size_t lag = 0; lag <= kMaxLag; lag += 2) {
        double sum = 0.0, r = 0.0;
        int valid = 0;
        // The hardware window always starts at point 56 and the shadow's starts lag points
        // earlier, so lag 6 pairs hardware point 56 with shadow point 50.
        if (pearson(hw_a.data() + kMaxLag, shadow_r.data() + (kMaxLag - lag), kWindow, &r)) {
            sum += r;
            ++valid;
        }
        if (pearson(hw_b.data() + kMaxLag, shadow_l.data() + (kMaxLag - lag), kWindow, &r)) {
            sum += r;
            ++valid;
        }
        if (valid == 0) continue;
        // A flat side is left out of the average instead of pulling it down.
        const double score = sum / valid;
        // The any flag lets a negative score win; against the initial 0, a best of -0.3 would be
        // lost.
        if (!any || score > best) best = score;
        any = true;
    }
    return any ? static_cast<float>(best) : 0.0f;
}

Mp2kVerifier::Mp2kVerifier() {
    // Reserving here, with clear keeping the capacity, avoids allocation while samples are
    // running.
    for (auto& h : history) h.reserve(kHistoryPoints);
}

void Mp2kVerifier::reset() {
    for (float& e : envelope) e = 0.0f;
    for (auto& h : history) h.clear();
    sample_counter = 0;
    strikes = 0;
    gain = 1.0f;
    calibrated = 0;
    for (float& c : calibration) c = 0.0f;
    calibration_count = 0;
    live = 0;
    required = 1;
    good = 0;
    reverts = 0;
    message.clear();
    last_correlation = 0.0f;
    last_ratio = 0.0f;
    weak_correlation = 0;
}

// Returns true only when a full history gives a verdict, and only then are correlation and ratio
// written.
bool Mp2kVerifier::update_envelopes(const float x[4], float* correlation, float* ratio) {
    for (int k = 0; k < 4; ++k)
        envelope[k] = mp2k_flush_tiny(envelope[k] + (std::fabs(x[k]) - envelope[k]) * kEnvelopeRate);
    if (++sample_counter < kPointSamples) return false;
    sample_counter = 0;
    for (int k = 0; k < 4; ++k) history[k].push_back(envelope[k]);
    if (history[0].size() < kHistoryPoints) return false;

    double m[4];
    for (int k = 0; k < 4; ++k) m[k] = mean_of(history[k]);
    const double hw = (m[0] + m[1]) / 2.0;
    bool verdict = false;
    // Near silence gives no basis for a comparison, so the histories are discarded without a
    // verdict.
    if (hw >= kMinHardwareLevel) {
        // A steady hardware envelope has no shape to correlate, so it counts as 1.0 and the level
        // ratio alone decides.
        const double flat = (squared_deviation(history[0], m[0]) + squared_deviation(history[1], m[1])) /
                            static_cast<double>(kHistoryPoints);
        *correlation =
            flat <= kFlatHardware ? 1.0f : mp2k_best_lag_correlation(history[0], history[1], history[2], history[3]);
        *ratio = static_cast<float>(((m[2] + m[3]) / 2.0) / hw);
        verdict = true;
    }
    for (auto& h : history) h.clear();
    return verdict;
}

// Returns 0 for no verdict, 1 for good and 2 for bad.
int Mp2kVerifier::step(const float x[4]) {
    float c = 0.0f, g = 0.0f;
    if (!update_envelopes(x, &c, &g)) return 0;
    last_correlation = c;
    last_ratio = g;
    if (!calibrated && c >= 0.7f) {
        if (within(g, 0.85f, 1.15f)) return good_verdict();
        // A well-correlated shadow at the wrong level is calibrated rather than judged, at most
        // six times. After that, a ratio of 1.4 passes and 2.0 is bad.
        if (within(g, 0.2f, 5.0f) && calibration_count < 6) {
            calibrate(g);
            return 0;
        }
        return within(g, 0.55f, 1.6f) ? good_verdict() : bad_verdict(c, g, false);
    }
    if (within(g, 0.55f, 1.6f)) return c >= 0.5f ? good_verdict() : bad_verdict(c, g, true);
    return bad_verdict(c, g, false);
}

void Mp2kVerifier::calibrate(float ratio) {
    calibration[calibration_count % 3] = ratio;
    ++calibration_count;
    if (calibration_count < 3) return;
    const float t = (calibration[0] + calibration[1] + calibration[2]) / 3.0f;
    // The last three ratios must agree within 10% of their mean. 1.4, 1.5 and 1.45 divide the gain
    // by 1.45; 1.3, 1.5 and 2.0 leave it unchanged.
    for (float r : calibration)
        if (std::fabs(r - t) > 0.1f * t) return;
    calibrated = 1;
    strikes = 0;
    gain = std::clamp(gain / t, 0.25f, 4.0f);
}

int Mp2kVerifier::good_verdict() {
    if (live) {
        // Each good verdict cancels one strike, so isolated bad ones don't add up to a revert.
        if (strikes > 0) --strikes;
    } else if (++good >= required) {
        live = 1;
        strikes = 0;
    }
    weak_correlation = 0;
    return 1;
}

int Mp2kVerifier::bad_verdict(float correlation, float ratio, bool weak) {
    if (!live) {
        // Good verdicts must be consecutive to reach required.
        good = 0;
    } else if (strikes >= 2) {
        char text[160];
        std::snprintf(text, sizeof text,
                      "shadow/canon correlation %.2f, level ratio %.2f (driver variant or unsupported feature)",
                      static_cast<double>(correlation), static_cast<double>(ratio));
        revert(text);
    } else {
        ++strikes;
    }
    weak_correlation = weak ? 1 : 0;
    return 2;
}

void Mp2kVerifier::revert(std::string text) {
    message = std::move(text);
    // The requirement doubles from 1 to 2 to 4, up to kMaxRequired, so an unreliable match takes
    // longer to return. Gain and calibration are kept.
    required = std::min(2 * required, kMaxRequired);
    live = 0;
    strikes = 0;
    good = 0;
    ++reverts;
}

}  // namespace gba
