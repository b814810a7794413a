// The analysis thread: tracks the bass fundamental, re-checks Beat- and
// Note-mode kicks and, with Auto Phase Correction on, measures the kick windows
// the audio thread posts and hands the results to the correction exchange.

#include "analysis/AnalysisWorker.h"

#include "analysis/AnalysisState.h"
#include "analysis/PhaseErrors.h"
#include "analysis/PitchDetection.h"
#include "engine/DspMath.h"

#include <cmath>

namespace Quillon
{
namespace
{
// The pitch of the note the bass plays over `frames` capture frames from `start` (bassIn,
// ahead of the lookahead delay, or bassDry), read through the thread's own
// buffer; 0 when there is none or the stretch is shorter than 16 frames.
float bassPitchOf (const CaptureRing& ring, int64_t start, int frames, bool ahead,
                   std::array<float, maxAnalysisWindowFrames>& buffer, float rate) noexcept
{
    frames = std::min (frames, maxAnalysisWindowFrames);
    if (frames < 16)
        return 0.0f;
    for (int i = 0; i < frames; ++i)
    {
        const auto& slot = ring.at ((uint64_t) (start + i));
        buffer[(size_t) i] = ahead ? slot.bassIn : slot.bassDry;
    }
    return estimateSettledPitch (buffer.data(), frames, rate, windowPitchMinHz, windowPitchMaxHz);
}

bool close (const Correction& a, const Correction& b) noexcept
{
    return std::abs (a.shiftMs - b.shiftMs) < 0.5f && std::abs (a.rotationDeg - b.rotationDeg) < 20.0f;
}
} // namespace

AnalysisWorker::AnalysisWorker (const AnalysisLinks& links, std::function<void()> wakeHook)
    : juce::Thread ("Lumo Vell phase analysis"),
      AnalysisLinks (links),
      onWake (std::move (wakeHook))
{
}

AnalysisWorker::~AnalysisWorker()
{
    // The owner has stopped the thread already; this is the last resort, and
    // runs no hook into an owner being torn down.
    signalThreadShouldExit();
    handoff.signal();
    stopThread (-1);
}

void AnalysisWorker::start()
{
    startThread();
}

void AnalysisWorker::stop()
{
    signalThreadShouldExit();
    handoff.signal();
    stopThread (-1);
    onWake();
}

void AnalysisWorker::run()
{
    auto state = std::make_unique<AnalysisState>();
    if (threadShouldExit())
        return;

    while (! threadShouldExit())
    {
        handoff.waitForWork();
        onWake();

        const uint64_t workSeen = handoff.postedSoFar();
        const auto request = kicks.takeWindowRequest();
        const int64_t s = request.start;
        const int32_t n = request.length;
        const int32_t generation = epochs.stateGeneration();
        const uint64_t N = capture.writePos();

        if (fundamental.hz() == 0.0f)
            trackFundamental (*state, N);

        runBeatRecheck (*state, N, generation);

        if (threadShouldExit())
            return;

        const bool follow = params.followOn();
        if (follow && s != -1 && N >= (uint64_t) s + (uint64_t) std::max (n, 0) && N - (uint64_t) s <= (uint64_t) captureReadSpan)
        {
            if (params.mode() == holdMode)
                runHoldFollowStep (*state, s, n, generation);
            else
                runFollowStep (*state, s, n, generation);
        }

        handoff.finishPass (workSeen);

        if (threadShouldExit())
            return;
    }
}

void AnalysisWorker::trackFundamental (AnalysisState& state, uint64_t writePos)
{
    FundamentalSearchInput input;
    input.writePos = writePos;
    input.searchStart = fundamental.searchStart();
    input.generation = fundamental.generation();
    input.captureRate = capture.rate();

    const float found = stepFundamentalSearch (state.search, input, capture.data());
    if (found <= 0.0f)
        return;

    if (fundamental.adoptFound (state.search.searchGeneration, found))
        epochs.moveOn();
}

void AnalysisWorker::runBeatRecheck (AnalysisState& state, uint64_t N, int32_t generation)
{
    const int64_t c = kicks.takeBeatCheck();
    const float rate = capture.rate();

    if (c == -1 || N < (uint64_t) c)
        return;
    if (params.mode() == noteMode)
    {
        runNoteRecheck (state, c, N, generation);
        return;
    }
    const uint64_t age = N - (uint64_t) c;
    if ((float) age < rate * 0.15f || age >= (uint64_t) captureReadSpan)
        return;
    if (! params.followOn() || ! corrections.isAutomatic())
        return;

    const int32_t epoch = epochs.epoch();
    const auto& snap = state.snapshot;
    if (params.mode() != beatMode || snap.onset != c || snap.mode != beatMode || snap.epoch != epoch
        || kicks.lastOnset() != c)
        return;

    float focus = 0.0f;
    const auto r = measureKickWindow (c, (int32_t) (rate * 0.152f), true, false, nullptr, focus, true);
    if (! r.valid)
        return;

    if (const auto applied = corrections.appliedCorrection();
        r.shiftMs == applied.shiftMs && r.rotationDeg == applied.rotationDeg)
        return;
    if (! holdsOnRecentKicks (state.kicks, { r.shiftMs, r.rotationDeg }, currentCorrection()))
        return;

    CorrectionExchange::Posting posting (corrections);

    if (params.followOn() && params.mode() == beatMode && epochs.stateGeneration() == generation
        && epochs.epoch() == epoch && ! posting.pendingCorrection().valid && kicks.lastOnset() == c)
    {
        state.snapshot.result = { r.shiftMs, r.rotationDeg };
        posting.postPending ({ r.shiftMs, r.rotationDeg }, focus, true);
    }
}

// Note mode measures a kick's first short window at once, because the note
// has just begun. Once the kick is over, its whole window says better what the
// note needs under a kick: that result becomes the note's correction, and the
// note's next kicks start from it instead of from another short window.
void AnalysisWorker::runNoteRecheck (AnalysisState& state, int64_t c, uint64_t N, int32_t generation)
{
    const float rate = capture.rate();
    const uint64_t age = N - (uint64_t) c;
    if ((float) age < rate * 0.15f || age >= (uint64_t) captureReadSpan || ! params.followOn())
        return;

    // The note this kick sat on, from the bass over its whole window.
    const int32_t length = (int32_t) (rate * 0.152f);
    const float f = bassPitchOf (capture, c, length, false, state.pitchBuffer, rate);
    if (f <= 0.0f)
        return;
    const int note = midiNoteNumber (f);

    const float focus = focusFrequency();
    const bool invert = params.inverted();
    const int32_t epoch = epochs.epoch();
    auto& t = state.noteWhole;
    t.belongTo (epoch, generation, invert, focus);

    const auto stored = t.notes.find (note);
    const Correction given = stored != t.notes.end() ? stored->second : currentCorrection();
    float focusUsed = 0.0f;
    const auto r = measureKickWindow (c, length, true, false, &given, focusUsed, true);
    if (! r.valid)
        return;
    if (! (params.followOn() && params.mode() == noteMode && epochs.stateGeneration() == generation
           && epochs.epoch() == epoch))
        return;

    const Correction result { r.shiftMs, r.rotationDeg };
    auto& recent = state.noteWholeWindows[note];
    const bool holds = holdsOnRecentKicks (recent, result, given);
    const MeasuredWindow whole { c, length, false };
    recent.remember (c, whole);
    if (! holds)
    {
        // The note keeps its correction only while it helps the note: one that
        // made this kick weaker than none is forgotten, and the note's next
        // kick is measured afresh.
        if (stored != t.notes.end() && ! holdsOnEarlierKick (whole, stored->second, Correction {}))
            t.notes.erase (stored);
        return;
    }
    t.notes[note] = result;

    // Put it in force now only while this kick's note still plays, before the next kick.
    if (kicks.lastOnset() == c && note == state.lastMeasuredNote)
        applyStoredCorrection (result, focusUsed, generation);
}

void AnalysisWorker::runFollowStep (AnalysisState& state, int64_t s, int32_t n, int32_t generation)
{
    const int mode = params.mode();
    const bool ahead = params.lookaheadOn();
    const float rate = capture.rate();
    auto kickOf = [ahead] (const CaptureSlot& slot) { return ahead ? slot.kickIn : slot.kickAligned; };
    auto bassOf = [ahead] (const CaptureSlot& slot) { return ahead ? slot.bassIn : slot.bassDry; };
    auto slotAt = [this] (int64_t p) -> const CaptureSlot& { return capture.at ((uint64_t) p); };

    // 1.-2. The kick, and in Note mode the note the bass plays at it.
    const int64_t onset = kicks.lastOnset();
    int note = -1;

    if (mode == noteMode)
    {
        if (n < 16 || n > maxAnalysisWindowFrames)
            return;

        const float f = bassPitchOf (capture, s, n, ahead, state.pitchBuffer, rate);
        if (f <= 0.0f)
            return;

        note = midiNoteNumber (f);

        // This kick is measured already: its first window, which starts at
        // the hit, is the one that says how bass and kick meet. The later
        // windows start mid-kick, and on their few milliseconds a tail, a
        // note's pitch read an octave off or audio still played with the
        // old correction would each make the bass hop under one kick.
        if (onset == state.lastMeasuredOnset && isAutoCorrectionActive())
            return;

        // A note that has been under a whole kick before starts from what that kick measured.
        const auto& t = state.noteWhole;
        if (const auto it = t.notes.find (note);
            it != t.notes.end() && t.isFor (epochs.epoch(), generation, params.inverted(), focusFrequency()))
        {
            state.lastMeasuredOnset = onset;
            state.lastMeasuredNote = note;
            measurementValid = true;
            // Still a kick that a correction measured on the next one must not hurt.
            state.noteWindows[note].remember (onset, { s, n, ahead });
            state.kicks.remember (onset, { s, n, ahead });
            applyStoredCorrection (it->second, focusFrequency(), generation);
            return;
        }
    }

    // 3.-4.
    const bool eligible = onset != -1 && s <= onset + 1 && n >= 1 && n <= maxAnalysisWindowFrames;
    const auto current = currentCorrection();
    const int32_t epoch = epochs.epoch();
    const bool follow = params.followOn();
    const bool invert = params.inverted();
    const float found = fundamental.hz();
    const float focusNow = found > 0.0f ? found : params.frequency->load();
    const float rotationNow = params.rotation->load();

    // 5. A kick that repeats the measured one closely is confirmed, not measured again.
    auto& snap = state.snapshot;
    if (eligible && follow && corrections.isAutomatic() && snap.count == n && snap.onset < onset
        && (float) (onset - snap.onset) < 1.5f * rate && epoch == snap.epoch && snap.mode == mode && snap.note == note
        && snap.ahead == ahead && snap.invert == invert && snap.focus == focusNow && snap.rotationParam == rotationNow
        && snap.result == current)
    {
        double kaa = 0, kbb = 0, kab = 0, baa = 0, bbb = 0, bab = 0;
        for (int i = 0; i < n; ++i)
        {
            const auto& slot = slotAt (s + i);
            const double ka = kickOf (slot), kb = snap.kick[(size_t) i];
            const double ba = bassOf (slot), bb = snap.bass[(size_t) i];
            kaa += ka * ka; kbb += kb * kb; kab += ka * kb;
            baa += ba * ba; bbb += bb * bb; bab += ba * bb;
        }
        const double floor = (double) n * 1.0e-6;
        const bool kickRepeats = std::min (kaa, kbb) > floor && kab >= 0.994 * std::sqrt (kaa * kbb);
        const bool bassRepeats = std::min (baa, bbb) > floor && bab >= 0.994 * std::sqrt (baa * bbb);
        if (kickRepeats && bassRepeats)
        {
            snap.onset = onset;
            state.lastMeasuredNote = note;
            state.lastMeasuredOnset = onset;
            measurementValid = true;
            return;
        }
    }

    // 6. Measure.
    float focusUsed = 0.0f;
    const auto r = measureKickWindow (s, n, true, ahead, nullptr, focusUsed, true);

    // 7. Publish, unless anything moved underneath the measurement.
    if (! (params.followOn() && epochs.epoch() == epoch && epochs.stateGeneration() == generation
           && kicks.lastOnset() == onset && params.mode() == mode))
        return;

    measurementValid = r.valid;

    // Do no harm to this kick either: when it gives nothing to go on, or what
    // it asks for is refused, the correction in force was measured on another
    // kick, often another note. It stays only while it lays this kick and
    // bass together at least as loud as no correction does.
    auto dropWhatHurtsThisKick = [&] {
        const Correction none;
        if (! r.heard || ! isAutoCorrectionActive() || current == none || holdsOnEarlierKick ({ s, n, ahead }, current, none))
            return;
        const float focus = focusFrequency(); // takes the lock itself
        CorrectionExchange::Posting posting (corrections);
        if (epochs.stateGeneration() == generation)
            posting.postPending (none, focus, false);
    };

    // The kicks a new correction is judged against: the last kicks on the
    // same note, and the last kicks whatever their note. A kick that gave
    // nothing to measure still counts as one that a correction must not hurt.
    RecentKicks onNote, anyNote;
    if (r.heard)
    {
        int key = note;
        if (mode != noteMode)
        {
            // Beat mode estimates the note for this check.
            const float f = bassPitchOf (capture, s, n, ahead, state.pitchBuffer, rate);
            key = f > 0.0f ? midiNoteNumber (f) : -1;
        }
        onNote = state.noteWindows[key];
        anyNote = state.kicks;
        state.noteWindows[key].remember (onset, { s, n, ahead });
        state.kicks.remember (onset, { s, n, ahead });
    }

    if (! r.valid)
    {
        dropWhatHurtsThisKick();
        return;
    }

    // Do no harm: what this kick asks for must not have made those kicks weaker.
    const Correction result { r.shiftMs, r.rotationDeg };
    if (! holdsOnRecentKicks (onNote, result, current) || ! holdsOnRecentKicks (anyNote, result, current))
    {
        dropWhatHurtsThisKick();
        return;
    }

    if (eligible)
    {
        for (int i = 0; i < n; ++i)
        {
            const auto& slot = slotAt (s + i);
            snap.kick[(size_t) i] = kickOf (slot);
            snap.bass[(size_t) i] = bassOf (slot);
        }
        snap.count = n;
        snap.mode = mode;
        snap.note = note;
        snap.ahead = ahead;
        snap.invert = invert;
        const float fundamentalNow = fundamental.hz();
        snap.focus = fundamentalNow > 0.0f ? fundamentalNow : params.frequency->load();
        snap.rotationParam = params.rotation->load();
        snap.result = { r.shiftMs, r.rotationDeg };
        snap.onset = onset;
        snap.epoch = epoch;
    }

    CorrectionExchange::Posting posting (corrections);
    if (epochs.stateGeneration() == generation)
    {
        state.lastMeasuredNote = note;
        posting.postPending (result, focusUsed, false);
        state.lastMeasuredOnset = onset;
    }
}

void AnalysisWorker::runHoldFollowStep (AnalysisState& state, int64_t s, int32_t n, int32_t generation)
{
    const float rate = capture.rate();
    const bool lookaheadOn = params.lookaheadOn();

    // 1.-2. The note of the bass in this window.
    const bool isShort = n <= (int32_t) (rate * 0.07f);
    const bool ahead = isShort && lookaheadOn;
    // A long window names its note from the same stretch of the bass that
    // the kick's short window heard (its first 44 ms with lookahead, else
    // 60 ms), so that both find the note's correction under the same name.
    const int shortFrames = (int) (rate * (lookaheadOn ? 0.044f : 0.06f));
    const float f = bassPitchOf (capture, s, isShort ? n : std::min (n, std::max (shortFrames, 16)), ahead,
                                 state.pitchBuffer, rate);
    const int note = f > 0.0f ? midiNoteNumber (f) : -1;

    // 3.-4. The tables belong to one epoch, state, polarity and focus.
    const float focus = focusFrequency();
    const bool invert = params.inverted();
    auto& t = state.hold;
    const int32_t epoch = epochs.epoch();
    t.belongTo (epoch, generation, invert, focus);

    // 5. A short window only recalls what this note needed before.
    if (isShort)
    {
        t.latestShortNote = note;
        if (auto it = t.notes.find (note); it != t.notes.end())
            applyStoredCorrection (it->second, focus, generation);
        return;
    }

    // 6. A long window measures, starting from what this note had.
    const auto stored = t.notes.find (note);
    const Correction given = stored != t.notes.end() ? stored->second : currentCorrection();
    float focusUsed = 0.0f;
    const auto r = measureKickWindow (s, n, true, false, &given, focusUsed, true);

    // 7. Publish.
    if (! (params.followOn() && epochs.stateGeneration() == generation && params.mode() == holdMode))
        return;

    measurementValid = r.valid;
    if (! r.valid)
        return;

    const Correction result { r.shiftMs, r.rotationDeg };

    // Do no harm: a result that would have made this note's kick before weaker
    // is kept as a candidate at most, never put in force.
    auto& earlier = state.holdWindows[note];
    const bool holds = holdsOnEarlierKick (earlier, result, given);
    const MeasuredWindow thisKick { s, n, false };
    earlier = thisKick;

    // The note keeps its correction only while it helps the note: one that
    // made this kick weaker than none is forgotten, no correction plays on the
    // note meanwhile, and the next must be found twice in a row. A held note
    // that meets each kick at another phase has no one correction that fits.
    if (stored != t.notes.end() && ! holdsOnEarlierKick (thisKick, stored->second, Correction {}))
    {
        t.notes.erase (stored);
        t.doubted.insert (note);
        if (note == t.latestShortNote)
            applyStoredCorrection (Correction {}, focus, generation);
    }
    auto promote = [&] {
        if (! holds)
        {
            t.candidates[note] = result;
            return;
        }
        t.notes[note] = result;
        t.candidates.erase (note);
        if (note == t.latestShortNote || ! params.followOn() || ! corrections.isAutomatic())
            applyStoredCorrection (result, focus, generation);
    };

    // A window whose note was not found shares its entry with every note the
    // pitch escaped: its first result is trusted only once the next such
    // window agrees, as a change of heart is.
    const auto entry = t.notes.find (note);
    if (entry == t.notes.end() && note >= 0 && t.doubted.count (note) == 0)
    {
        promote();
    }
    else if (entry != t.notes.end() && close (entry->second, result))
    {
        t.candidates.erase (note);
    }
    else
    {
        // A change of heart needs two results in a row that agree.
        const auto candidate = t.candidates.find (note);
        const bool confirmed = candidate != t.candidates.end() && close (candidate->second, result);
        t.candidates[note] = result;
        if (confirmed)
            promote();
    }
}

void AnalysisWorker::applyStoredCorrection (const Correction& pair, float focus, int32_t generation)
{
    if (isAutoCorrectionActive() && pair == currentCorrection())
        return;

    CorrectionExchange::Posting posting (corrections);
    if (epochs.stateGeneration() == generation && params.followOn())
    {
        posting.postPending (pair, focus, false);
        posting.applyNow();
    }
}
} // namespace Quillon
