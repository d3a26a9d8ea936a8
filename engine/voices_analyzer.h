// The pitch-changing engine: one per open stream. It takes mono blocks of
// exactly N samples, keeps eight blocks of input history, and emits N samples
// per block, delayed by 4N + 1 samples at a pitch ratio of exactly 1.
#ifndef TESSIVAR_ENGINE_VOICES_ANALYZER_H
#define TESSIVAR_ENGINE_VOICES_ANALYZER_H

#include <cstdint>
#include <vector>

class CVoicesAnalyzer {
public:
    // The histories hold at least this many samples; higher rates get 8N.
    static constexpr int32_t kMinHistory = 10000;

    CVoicesAnalyzer();
    virtual ~CVoicesAnalyzer();
    CVoicesAnalyzer(const CVoicesAnalyzer &) = delete;
    CVoicesAnalyzer &operator=(const CVoicesAnalyzer &) = delete;

    // Block length for a rate: floor(rate * 1024 / 44100).
    static int32_t BlockLengthFor(int32_t rate);

    void SetSampleRate(int32_t rate);
    // Derives N from the rate and clears the histories.
    void Reset();
    // Replaces the N samples of block in place.
    void ProcessBlock(float *block);
    // Delay of the pass-through output behind the newest input sample.
    int32_t Latency() const { return 4 * blockLength + 1; }

    int32_t sampleRate;
    int32_t blockLength;
    std::vector<float> inputHistory;
    std::vector<float> outputHistory;
    int32_t writePosition;
    float pitchRatio;

private:
    // Period processing: writes the synthesised-and-mixed block.
    void ProcessPeriods(float *block);
    void SizeHistories();
};

#endif
