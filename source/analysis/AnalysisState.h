#pragma once

// What the analysis thread remembers between wake-ups. It lives on the thread's
// own stack, so every start of the thread begins from nothing.

#include "analysis/AnalysisWorker.h"
#include "analysis/PitchDetection.h"

#include <array>
#include <cmath>
#include <map>
#include <set>

namespace Quillon
{
constexpr int maxAnalysisWindowFrames = 1024;

// The last measured Beat/Note window, so that a looped beat whose kicks repeat
// exactly is confirmed without a full measurement.
struct AnalysisSnapshot
{
    std::array<float, maxAnalysisWindowFrames> kick {}, bass {};
    int count = 0;
    int mode = -1;
    int note = -1;
    bool ahead = false;
    bool invert = false;
    float focus = 0.0f;
    float rotationParam = 0.0f;
    Correction result;
    int64_t onset = -1;
    int32_t epoch = 0;
};

// Per-note corrections of Hold mode, and the candidates that must confirm a change.
struct HoldTables
{
    std::map<int, Correction> notes, candidates;
    // Notes whose correction was forgotten for making a kick weaker: the next
    // one must be found twice before it plays.
    std::set<int> doubted;
    int32_t epoch = 0;
    int32_t generation = 0;
    bool invert = false;
    float focus = 0.0f;
    bool built = false;
    int latestShortNote = -2;

    // The tables belong to one epoch, state, polarity and focus; a change of
    // any of them starts them afresh.
    bool isFor (int32_t epochNow, int32_t generationNow, bool invertNow, float focusNow) const noexcept
    {
        return built && epoch == epochNow && generation == generationNow && invert == invertNow
               && std::abs (focus - focusNow) <= 0.01f;
    }

    void belongTo (int32_t epochNow, int32_t generationNow, bool invertNow, float focusNow)
    {
        if (isFor (epochNow, generationNow, invertNow, focusNow))
            return;
        notes.clear();
        candidates.clear();
        doubted.clear();
        epoch = epochNow;
        generation = generationNow;
        invert = invertNow;
        focus = focusNow;
        built = true;
    }
};

struct AnalysisWorker::AnalysisState
{
    FundamentalSearch search;
    AnalysisSnapshot snapshot;
    int64_t lastMeasuredOnset = -1;
    int lastMeasuredNote = -1;
    HoldTables hold;
    HoldTables noteWhole; // Note mode: per-note corrections measured over whole kick windows

    // The kicks a new correction must not make weaker. Hold: the note's last
    // long window (Hold only changes a note's correction on two agreeing
    // results, and one kick back keeps that quick). Beat and Note: per note,
    // the last first windows and Note's last whole windows; and the last
    // first windows whatever their note.
    std::map<int, MeasuredWindow> holdWindows;
    std::map<int, RecentKicks> noteWindows, noteWholeWindows;
    RecentKicks kicks;
    std::array<float, maxAnalysisWindowFrames> pitchBuffer {};
};
} // namespace Quillon
