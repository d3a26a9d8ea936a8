/*
 * Keeps a block of progress lines at the end of standard error, one per active file and one for
 * the whole batch, and prints messages above it. A worker calls Start, stores its frame count in
 * the track it gets, and calls Finish, which frees that track; meanwhile a ticker thread redraws
 * until Stop. One mutex guards the track list, the totals and the count of lines on screen, while
 * each track's done count is read without the workers taking that lock.
 */
#include "host/cli/progress.h"

#include <stdio.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>

namespace tvcli {

namespace {

// Asked at every draw, so a resized window is followed. A failed call or a width of 20 or less
// gives 80.
int TerminalWidth() {
    winsize size{};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 20) return size.ws_col;
    return 80;
}

double Seconds(std::chrono::steady_clock::duration span) { return std::chrono::duration<double>(span).count(); }

std::string Bar(double fraction, int width) {
    // Clamped so that neither string below gets a negative length. A fraction of 0.25 at width 10
    // gives 2.5 + 0.5, so 3 marks and 7 dots.
    fraction = std::min(1.0, std::max(0.0, fraction));
    const int full = static_cast<int>(fraction * width + 0.5);
    return "[" + std::string(static_cast<size_t>(full), '#') + std::string(static_cast<size_t>(width - full), '.') +
           "]";
}

// Returns exactly width bytes. At width 10, "recording.wav" becomes "...ing.wav". The width must
// be at least 3 or the subtraction wraps; DrawLocked passes 10 or more.
std::string Fit(const std::string &name, size_t width) {
    if (name.size() <= width) return name + std::string(width - name.size(), ' ');
    // Keep the end of a long path: the file name matters most.
    return "..." + name.substr(name.size() - (width - 3));
}

// One write may take only part of the text, hence the loop; an error drops the rest.
void Write(const std::string &text) {
    size_t off = 0;
    while (off < text.size()) {
        const ssize_t written = write(STDERR_FILENO, text.data() + off, text.size() - off);
        if (written <= 0) return;
        off += static_cast<size_t>(written);
    }
}

}  // namespace

Progress::Progress(bool bars, size_t files) : bars_(bars), files_(files), start_(std::chrono::steady_clock::now()) {
    // Started in the body, when all members are initialised, because Loop uses them at once.
    if (bars_) ticker_ = std::thread(&Progress::Loop, this);
}

// Destroying a thread that is still joinable would end the program.
Progress::~Progress() { Stop(); }

Progress::Track *Progress::Start(const std::string &name, int64_t totalFrames, int rate) {
    std::unique_ptr<Track> track(new Track);
    track->name = name;
    track->total = totalFrames;
    track->rate = rate;
    track->start = std::chrono::steady_clock::now();
    // Taken before the move empties the pointer. The vector may shift its pointers as it grows,
    // but the Track itself stays put until Finish.
    Track *raw = track.get();
    std::lock_guard<std::mutex> guard(lock_);
    active_.push_back(std::move(track));
    // At once, so that even a file done before the next tick shows its bar.
    if (bars_ && !stopping_) DrawLocked();
    return raw;
}

void Progress::Finish(Track *track, int64_t framesForTotal) {
    std::lock_guard<std::mutex> guard(lock_);
    // Has to come before the erase, which frees the track. 480000 frames at 48000 Hz add 10
    // seconds.
    if (track && track->rate > 0) finishedAudio_ += static_cast<double>(framesForTotal) / track->rate;
    active_.erase(std::remove_if(active_.begin(), active_.end(),
                                 [track](const std::unique_ptr<Track> &active) { return active.get() == track; }),
                  active_.end());
    ++finished_;
}

void Progress::Print(const std::string &line) {
    std::lock_guard<std::mutex> guard(lock_);
    ClearLocked();
    Write(line + "\n");
    if (bars_ && !stopping_) DrawLocked();
}

void Progress::Stop() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Lets the destructor follow an explicit Stop.
        if (stopping_) return;
        stopping_ = true;
        ClearLocked();
    }
    wake_.notify_all();
    // Joined with the lock released, since the ticker needs it to wake and see stopping_.
    if (ticker_.joinable()) ticker_.join();
}

void Progress::Loop() {
    std::unique_lock<std::mutex> guard(lock_);
    while (!stopping_) {
        DrawLocked();
        // Gives up the lock while waiting, so workers can print; Stop's notify cuts the wait
        // short.
        wake_.wait_for(guard, std::chrono::milliseconds(150));
    }
}

void Progress::ClearLocked() {
    // Goes up over the drawn lines and erases to the end of the screen, which works because each
    // line ends in a newline and leaves the cursor just below the block.
    if (drawnLines_ > 0) Write("\r\033[" + std::to_string(drawnLines_) + "A\033[J");
    drawnLines_ = 0;
}

void Progress::DrawLocked() {
    const auto now = std::chrono::steady_clock::now();
    const int width = TerminalWidth();
    const int nameWidth = std::max(10, std::min(32, width / 3));
    // At 80 columns the name gets 26 and the bar 30. The 24 covers a space, two brackets and the
    // 14-character tail, with 7 to spare; a wrapped line would upset the count ClearLocked relies
    // on.
    const int barWidth = std::max(10, width - nameWidth - 24);
    std::string text;
    double activeAudio = 0;
    double activeFraction = 0;
    for (const auto &track : active_) {
        const int64_t done = track->done.load();
        const double audio = track->rate > 0 ? static_cast<double>(done) / track->rate : 0;
        activeAudio += audio;
        const double elapsed = Seconds(now - track->start);
        char tail[64];
        // Without a known length there is no bar, and the file adds nothing to the overall
        // fraction until it finishes.
        if (track->total > 0) {
            const double fraction = static_cast<double>(done) / static_cast<double>(track->total);
            activeFraction += std::min(1.0, fraction);
            snprintf(tail, sizeof tail, " %3d%% %7.1fx", static_cast<int>(fraction * 100), elapsed > 0 ? audio / elapsed : 0);
            text += Fit(track->name, static_cast<size_t>(nameWidth)) + " " + Bar(fraction, barWidth) + tail + "\n";
        } else {
            snprintf(tail, sizeof tail, " %8.1f s %7.1fx", audio, elapsed > 0 ? audio / elapsed : 0);
            text += Fit(track->name, static_cast<size_t>(nameWidth)) + tail + "\n";
        }
    }
    if (files_ > 1) {
        // With 2 of 4 files done and one half way, (2 + 0.5) / 4 shows as 62%.
        const double fraction = files_ ? (static_cast<double>(finished_) + activeFraction) / static_cast<double>(files_) : 1;
        const double elapsed = Seconds(now - start_);
        char head[64];
        snprintf(head, sizeof head, "%zu/%zu files", finished_, files_);
        char tail[64];
        snprintf(tail, sizeof tail, " %3d%% %7.1fx", static_cast<int>(fraction * 100),
                 elapsed > 0 ? (finishedAudio_ + activeAudio) / elapsed : 0);
        text += Fit(head, static_cast<size_t>(nameWidth)) + " " + Bar(fraction, barWidth) + tail + "\n";
    }
    ClearLocked();
    Write(text);
    drawnLines_ = static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

}  // namespace tvcli
