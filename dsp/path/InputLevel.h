#pragma once

// The level of the plug-in's input as the loudness prior sees it: how hard the input drives the
// saturation. A saturation compresses a loud input more than a quiet one, so the gain the prior
// expects for the same drive depends on this level; the automatic gain's measured correction then
// only has to make up for how far real material departs from the prior's model signal, which
// depends far less on the level.
//
// The level is the K-weighted power of the input averaged over kSeconds, unbiased from its first
// sample (each moment weighed alike until the average has filled). Samples at the top of the
// loudness range (kMaxLoudnessPower) are not taken; where kEdgeRun of them follow in a row or the
// short-term level reaches half of it (the edge of a step far above full scale), neither are those of
// the next kEdgeSeconds and of as long after as the short-term level still falls as fast as into
// silence: the tail the K-weighting's high-pass makes of such an edge. Loudness weighs
// moments by their power, so an average like this remembers a loud passage for seconds after the
// input has become quieter; the level therefore tells a change of material from its gaps:
//   - A fall of the short-term level (kShortSeconds) by more than kAbruptDb below its loudest of the
//     last kAbruptSeconds or so, and that far below the average, is no decay of a hit or a note (those
//     take far longer to fall that far): the material may have changed. So may sound that comes back
//     after a pause that far below the average (kAbruptSeconds after it has come back). The average
//     restarts from the short-term level and follows it down for kRestartSeconds, as long as it
//     keeps falling (once it has come kReturnDb back up, later lows, the beats and swells of the new
//     material, are averaged), keeping what it was.
//   - While a fall is pending, from kRestartSeconds after it, the short-term level may fall
//     suddenly again, that far below the restarted average and its loudest of the last
//     kAbruptSeconds or so (a louder passage that ends soon after one of its troughs was taken for a
//     fall; after a rise, only while the restarted average stands kReturnDb above the level before
//     it): the first fall stands, and a new one begins from the average since.
//   - If the short-term level comes back to within kReturnDb of the kept average within
//     kConfirmSeconds, the fall was a gap in the same material (the next note has come): the
//     average returns as it would have gone on without the restart, the gap included. Otherwise
//     the new level stands. After a fall that ended a burst (below), only within kRestartSeconds
//     (a gap between the burst's own notes): later, what reaches the burst's level is a hit of the
//     material after it.
//   - A pause (short-term level below kPausePower, −70 dB) changes nothing, and a fall straight into
//     a pause (the short-term level falling all the way at least half as fast as into silence: the
//     input stopped) is undone: the material after a pause is most likely the material before it.
//     Until the sound that comes back is known not to be far quieter, the level is no more than the
//     mean of what has come back. Where the input stopped at the end of a burst (below), the
//     material from before the burst is the likelier to come back: from the pause on, the level is
//     no more than its average, unless what comes back is within kReturnDb of the burst's; and
//     what comes back more than kReturnDb quieter than the burst after kAbruptSeconds is a fall
//     from it, after which nothing brings the burst back (a hit of the material may reach the
//     burst's level for a moment, but its body falls away; the burst's own sound goes on).
//   - A rise of the short-term level kAbruptDb above the average keeps the average before it. Where
//     the rise lasted kBurstSeconds or longer before a fall, and the fall comes down to within
//     kReturnDb of that average and stays there, the louder input was a burst over the material,
//     which is back: its average returns (only within kRestartSeconds of the fall: material that
//     swells back to that level later finds it stale), and the automatic gain takes its
//     measurement from before the burst as a guide (Event::backDown). Any fall after such a rise
//     ends a burst (fallEndsBurst); the average it restarts is no more than the one before the
//     burst, which is a better guess at what comes than its first moments (the first hit of music
//     is well above its average).
//
// The engine owns one for the prior, fed with the K-power of every input sample, and one for the
// blends, fed with the same as it lines up with the output; each path's automatic gain owns one for
// the input as it lines up with the output. Audio thread only; allocates nothing.

#include "dsp/core/Constants.h"

#include <algorithm>

namespace marrow::dsp::path
{

class InputLevel
{
public:
    static constexpr double kSeconds = 0.4;
    static constexpr double kShortSeconds = 0.005;
    static constexpr double kAbruptSeconds = 0.02;
    static constexpr double kAbruptDb = 8.0;
    static constexpr double kReturnDb = 3.0;
    static constexpr int kPeakBuckets = 2;
    static constexpr double kConfirmSeconds = 0.5;
    static constexpr double kPausePower = 1e-7;
    static constexpr double kEdgeSeconds = 0.05;
    static constexpr int kEdgeRun = 8;
    // An average restarted at a fall counts as having heard its first short-term level this long, so
    // that the first note of the new material does not stand for all of it.
    static constexpr double kRestartSeconds = 0.1;
    // A rise that lasts this long before the fall is no hit of the material but a burst over it.
    static constexpr double kBurstSeconds = 0.3;
    // A louder passage that lasts longer is the material now.
    static constexpr double kBurstLongestSeconds = 4.0;

    // What one sample did to the level.
    enum class Event
    {
        none,
        fell,      // a sudden fall began: the average restarted, the previous one is kept
        deeper,    // the fall went on down
        fellAgain, // while a fall was pending (kRestartSeconds or more), the short-term level fell
                   // suddenly again below the average it restarted: that fall stands (as at stood),
                   // and a new one begins (as at fell) from the average since
        returned,  // the sound came back (or paused): the kept average is back
        stood,     // the fall has stood for kConfirmSeconds: the new average is the settled level
        rose,      // a sudden rise began: the short-term level is kAbruptDb above the average
        backDown,  // after a sudden rise that lasted kBurstSeconds or longer, a fall has come down to
                   // within kReturnDb of the average before the rise and stayed there for
                   // kAbruptSeconds / 2: the louder input was a burst over the material before it
    };

    // Sets the coefficients for a sample rate and forgets everything. Allocates nothing.
    void prepare (double sampleRate) noexcept;

    // Forgets the level: until the next sound, level() is 0.
    void reset() noexcept;

    // Takes the K-power of one input sample.
    Event follow (float power) noexcept;

    // Takes the K-power of n input samples.
    void follow (float const* power, int n) noexcept
    {
        for (int i = 0; i < n; ++i)
            follow (power[i]);
    }

    // The averaged K-power, 0 while nothing has been heard since the last reset. While sound that
    // has come back after a pause is not yet known to be far quieter than before it (its first
    // kAbruptSeconds), no more than the mean of what has come back: the material before the pause
    // is not taken for louder than what is heard now. In a pause after a burst stopped, and after it
    // unless what comes back is about as loud, no more than the average from before the burst.
    double level() const noexcept
    {
        double const a = average();
        if (sincePause >= bucketLength)
            return a;
        double const heard = resumedCount > 0 ? std::min (a, resumedSum / resumedCount) : a;
        return burstHeldBack() ? std::min (heard, risenFrom) : heard;
    }

    // In a pause after a burst stopped dead, and in the first kAbruptSeconds of the sound after it
    // unless that is within kReturnDb of the burst: the material from before the burst is the
    // likelier to come.
    bool burstHeldBack() const noexcept
    {
        if (! pausedBurst)
            return false;
        double const resumed = resumedCount > 0 ? resumedSum / resumedCount : 0.0;
        return resumed * returnRatio < average();
    }

    // The average as it stood before a sudden fall that has not yet stood for kConfirmSeconds, else
    // the average.
    double settledLevel() const noexcept { return falling && keptWeight > 0.0 ? keptSum / keptWeight : average(); }

    // At a fall, the new level against the average before; as it goes deeper, the new low against
    // the previous one.
    double lastFallRatio() const noexcept { return fallRatio; }

    // The last sample counts: it lies in the loudness range, and no edge beyond it is dying away.
    bool measurable() const noexcept { return edgeLeft == 0 && clampedRun == 0; }

    // The input pauses: its short-term level is below kPausePower.
    bool pausing() const noexcept { return shortLevel < kPausePower; }

    // The input pauses, or its sound has come back after a pause within the last kAbruptSeconds.
    bool resuming() const noexcept { return sincePause < bucketLength; }

    // A sudden fall is being followed down (the first kAbruptSeconds or so after it).
    bool restarting() const noexcept { return falling && sinceLowest <= bucketLength; }

    // The sudden fall under way came after a rise that lasted kBurstSeconds or longer: it ends a
    // burst over the material.
    bool fallEndsBurst() const noexcept { return falling && burst; }

private:
    double coef = 0.0;          // exp(−1/(kSeconds·sr))
    double shortCoef = 0.0;     // exp(−1/(kShortSeconds·sr))
    double stopCoef = 0.0;      // √shortCoef: the short-term level falling at least half as fast as into silence
    int followLength = 1;       // kRestartSeconds in samples: how long after a fall the average follows it down;
                                // from then on a second fall is told, and neither the burst a fall ended nor the
                                // average from before that burst comes back
    double restartWeight = 0.0; // the weight of the short-term level at a restart: kRestartSeconds
    double abruptRatio = 1.0;   // kAbruptDb as a power ratio
    double returnRatio = 1.0;   // kReturnDb as a power ratio
    int bucketLength = 1;       // kAbruptSeconds in samples
    int confirmLength = 1;      // kConfirmSeconds in samples
    int edgeLength = 1;         // kEdgeSeconds in samples
    int edgeLeft = 0;           // samples until the input counts again after one beyond the range
    int clampedRun = 0;         // samples in a row at the top of the range

    double sum = 0.0, weight = 0.0; // the weighted sum of powers and the sum of weights
    double shortLevel = 0.0;
    // The loudest short-term level in the current and in the previous bucket of kAbruptSeconds: their
    // larger is the loudest of the last one to two buckets.
    double peaks[kPeakBuckets] = {};
    int bucket = 0;
    int bucketAge = 0;

    bool falling = false;                       // a sudden fall not yet undone or confirmed
    bool straight = false;                      // it has fallen as into silence all the way
    double keptSum = 0.0, keptWeight = 0.0;     // the average before it
    double goneOnSum = 0.0, goneOnWeight = 0.0; // the average as if it had not fallen
    double lowest = 0.0;                        // the lowest short-term level since it began
    bool rebounded = false;                     // the short-term level has since come kReturnDb above that low
    int sinceLowest = 0;                        // samples since that low
    int sinceFall = 0;                          // samples since it began
    int sincePause = 1 << 30;                   // samples since the last pause, counted up to kAbruptSeconds
    double resumedSum = 0.0;                    // the powers since the last pause, while it is counted
    int resumedCount = 0;
    double fallRatio = 1.0;                   // see lastFallRatio()
    bool above = false;                       // a sudden rise is under way
    double risenFrom = 0.0;                   // the average at the last sudden rise, 0 for none
    double risenSum = 0.0, risenWeight = 0.0; // and its sum and weight
    int sinceRise = 0;                        // samples of sound since then, counted up to longestBurst
    bool burst = false;                       // the current fall came burstLength or more after it
    bool pausedBurst = false;                 // such a fall stopped into the last pause; kept kAbruptSeconds after
    bool burstRuledOut = false;               // the current fall is what came back after that pause, quieter
    int burstLength = 1;                      // kBurstSeconds in samples
    int longestBurst = 1;                     // kBurstLongestSeconds in samples
    int inBand = 0;                           // samples the short-term level has stayed within kReturnDb of it

    double average() const noexcept { return weight > 0.0 ? sum / weight : 0.0; }
    // A sudden rise came no more than kBurstLongestSeconds of sound ago: what stands above the level
    // before it may be a burst over the material.
    bool afterRise() const noexcept { return risenFrom > 0.0 && sinceRise < longestBurst; }
    // The level an average restarted at a fall takes from a short-term level: after a burst, the
    // material from before it is the likelier guess than the first moments of what comes, so no more
    // than its average.
    double restartLevel (double power) const noexcept { return burst ? std::min (power, risenFrom) : power; }
    void restartAt (double power) noexcept;
    void fallTo (double power, bool stopping) noexcept;
    void giveBack (bool stopped) noexcept;
};

// An input at the top of the loudness range on its way through a latency. The wet's filters ring
// with such an edge before the delayed input shows it (and InputLevel::measurable() turns false), so
// what is measured on the output holds from the moment the edge enters the latency. Audio thread
// only.
class EdgeAhead
{
public:
    // Takes the K-power of one undelayed input sample; latency in samples.
    void follow (float power, int latency) noexcept
    {
        if (power >= kMaxLoudnessPower)
            left = latency;
        else if (left > 0)
            --left;
    }

    // Such an edge is within the latency: it has not yet reached the output.
    bool ahead() const noexcept { return left > 0; }

    void reset() noexcept { left = 0; }

private:
    int left = 0;
};

} // namespace marrow::dsp::path
