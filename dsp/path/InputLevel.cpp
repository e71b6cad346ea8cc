#include "dsp/path/InputLevel.h"

#include "dsp/core/Constants.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace marrow::dsp::path
{

void InputLevel::prepare (double sampleRate) noexcept
{
    coef = std::exp (-1.0 / (kSeconds * sampleRate));
    shortCoef = std::exp (-1.0 / (kShortSeconds * sampleRate));
    stopCoef = std::sqrt (shortCoef);
    followLength = std::max (1, static_cast<int> (kRestartSeconds * sampleRate));
    restartWeight = 1.0 - std::exp (-kRestartSeconds / kSeconds);
    abruptRatio = std::pow (10.0, 0.1 * kAbruptDb);
    returnRatio = std::pow (10.0, 0.1 * kReturnDb);
    bucketLength = std::max (1, static_cast<int> (kAbruptSeconds * sampleRate));
    confirmLength = std::max (1, static_cast<int> (kConfirmSeconds * sampleRate));
    edgeLength = static_cast<int> (kEdgeSeconds * sampleRate);
    burstLength = std::max (1, static_cast<int> (kBurstSeconds * sampleRate));
    longestBurst = static_cast<int> (kBurstLongestSeconds * sampleRate);
    reset();
}

void InputLevel::reset() noexcept
{
    sum = weight = 0.0;
    shortLevel = 0.0;
    std::fill (std::begin (peaks), std::end (peaks), 0.0);
    bucket = 0;
    bucketAge = 0;
    falling = straight = false;
    edgeLeft = 0;
    clampedRun = 0;
    sincePause = bucketLength;
    resumedSum = 0.0;
    resumedCount = 0;
    keptSum = keptWeight = goneOnSum = goneOnWeight = 0.0;
    lowest = 0.0;
    rebounded = false;
    sinceLowest = sinceFall = 0;
    above = burst = pausedBurst = burstRuledOut = false;
    inBand = 0;
    risenFrom = risenSum = risenWeight = 0.0;
    sinceRise = 0;
}

// The average starts again from a short-term level (see restartLevel), as if it had heard
// kRestartSeconds of it.
void InputLevel::restartAt (double power) noexcept
{
    sum = restartLevel (power) * restartWeight;
    weight = restartWeight;
    lowest = power;
    sinceLowest = 0;
    rebounded = false;
}

// A sudden fall to a short-term level: the average restarts from it and the one before is kept.
void InputLevel::fallTo (double power, bool stopping) noexcept
{
    burst = afterRise() && sinceRise >= burstLength;
    keptSum = goneOnSum = sum;
    keptWeight = goneOnWeight = weight;
    fallRatio = power / average();
    falling = true;
    burstRuledOut = false;
    straight = stopping;
    sinceFall = 0;
    inBand = 0;
    above = false;
    restartAt (power);
}

// The fall is undone: a stop into a pause leaves the average as it was before the stop, a return
// gives back the average that went on through the fall.
void InputLevel::giveBack (bool stopped) noexcept
{
    sum = stopped ? keptSum : goneOnSum;
    weight = stopped ? keptWeight : goneOnWeight;
    falling = false;
}

InputLevel::Event InputLevel::follow (float power) noexcept
{
    float const x = std::min (power, kMaxLoudnessPower);
    double const previous = shortLevel;
    shortLevel = (shortLevel - x) * shortCoef + x;
    // Falling at least half as fast as it would into silence: the input has stopped.
    bool const stopping = shortLevel <= previous * stopCoef;
    // A sample at the top of the range is not averaged: it may be the start of an edge, which the
    // short-term level takes milliseconds to tell. A run of kEdgeRun such samples (a single one is a
    // peak of loud noise) or a short-term level at half the top starts an edge; it lasts
    // kEdgeSeconds, and for as long after as its tail is still dying away.
    bool const beyond = x >= kMaxLoudnessPower;
    clampedRun = beyond ? clampedRun + 1 : 0;
    if (clampedRun >= kEdgeRun || shortLevel > 0.5 * kMaxLoudnessPower)
        edgeLeft = edgeLength;
    else if (edgeLeft > 1 || (edgeLeft == 1 && ! stopping))
        --edgeLeft;
    peaks[bucket] = std::max (peaks[bucket], shortLevel);
    if (++bucketAge >= bucketLength)
    {
        bucket = bucket + 1 == kPeakBuckets ? 0 : bucket + 1;
        peaks[bucket] = shortLevel;
        bucketAge = 0;
    }

    if (shortLevel < kPausePower)
    {
        sincePause = 0;
        resumedSum = 0.0;
        resumedCount = 0;
        // A pause holds everything; a fall straight into it (the input stopped) is undone.
        if (! (falling && straight && stopping))
            return Event::none;
        pausedBurst = burst;
        giveBack (true);
        return Event::returned;
    }
    if (sincePause < bucketLength)
    {
        if (++sincePause == bucketLength)
            pausedBurst = false;
        resumedSum += x;
        ++resumedCount;
    }

    if (sinceRise < longestBurst)
        ++sinceRise;
    double const recentPeak = std::max (peaks[bucket], peaks[bucket == 0 ? kPeakBuckets - 1 : bucket - 1]);
    double const avg = average();
    Event event = Event::none;
    if (falling)
    {
        ++sinceFall;
        // What comes back goes on as if nothing had fallen: the level of everything heard, the
        // fall included. Were it the average at the fall, material whose hits keep coming back to an
        // average a louder passage left would never bring it down.
        if (edgeLeft == 0 && ! beyond)
        {
            goneOnSum = goneOnSum * coef + x * (1.0 - coef);
            goneOnWeight = goneOnWeight * coef + (1.0 - coef);
        }
        straight = straight && stopping;
        rebounded = rebounded || shortLevel > lowest * returnRatio;
        inBand = shortLevel * returnRatio > risenFrom && shortLevel < risenFrom * returnRatio ? inBand + 1 : 0;
        // After a fall that ended a burst, the louder input comes back only within kRestartSeconds
        // (a gap in it): later, what reaches its level is a hit of the material after it. So is
        // what reaches it after sound that came back after the burst stopped was found quieter.
        bool const mayReturn = ! burst || (sinceFall <= followLength && ! burstRuledOut);
        if (mayReturn && shortLevel * returnRatio > keptSum / keptWeight)
        {
            giveBack (false);
            event = Event::returned;
        }
        else if (shortLevel < lowest && sinceFall < followLength && ! rebounded)
        {
            // Still falling while the loud input's tail dies away: the average follows down,
            // keeping the weight it has gathered since the fall began, so that the next note does
            // not stand for the new material alone. Once the short-term level has come back up
            // from its low, the tail is over: later lows (the beats and swells of the new
            // material, the waves of a low note) are its own and are averaged.
            fallRatio = shortLevel / lowest;
            sum = restartLevel (shortLevel) * weight;
            lowest = shortLevel;
            sinceLowest = 0;
            return Event::deeper;
        }
        else if (sinceFall >= followLength && shortLevel * abruptRatio < avg && shortLevel * abruptRatio < recentPeak
                 && (! afterRise() || avg > risenFrom * returnRatio))
        {
            // A sudden fall again, below the average the first one restarted, once that one is no
            // longer followed down: the low it fell to was a trough of the louder input, which has
            // only now ended. The louder input up to here is the level the new fall comes from.
            // (Within kRestartSeconds, what falls further is the first fall's tail. After a rise,
            // only while the average stands above the level before it: where the material from
            // before the rise is back, the pending fall ended the burst, and a gap of the material
            // is paused through or comes back as at any fall.)
            fallTo (shortLevel, stopping);
            return Event::fellAgain;
        }
        else
        {
            ++sinceLowest;
            if (sinceFall >= confirmLength)
            {
                falling = false;
                event = Event::stood;
            }
            else if (burst && inBand >= bucketLength / 2)
            {
                // The short-term level has stayed near the level before a burst for 10 ms: the
                // material before the burst is back, and so is its average, unless the average
                // restarted at the fall has heard it for longer than kRestartSeconds by now (the
                // average from before the burst may be stale for material that swells).
                burst = false;
                if (sinceFall < followLength)
                {
                    sum = risenSum;
                    weight = risenWeight;
                }
                falling = false;
                event = Event::backDown;
            }
        }
    }
    else if (weight > 0.0)
    {
        // A sudden fall, or sound that comes back after a pause (once its short-term level has
        // risen) far quieter than before it. Sound that has come back is judged by the lower of its
        // short-term level and its mean since the pause: the body of a first hit is no guide to the
        // material. After a burst stopped dead into the pause, what comes back is the burst only
        // if it comes back at the burst's level: the first hit of the material from before it may
        // reach that level for a moment, but its body falls away, while the burst's own sound goes
        // on as loud.
        bool const resumedQuieter = sincePause == bucketLength - 1;
        double const now =
            resumedQuieter && resumedCount > 0 ? std::min (shortLevel, resumedSum / resumedCount) : shortLevel;
        bool const afterBurstStopped = resumedQuieter && pausedBurst;
        if (now * (afterBurstStopped ? returnRatio : abruptRatio) < avg
            && (resumedQuieter || now * abruptRatio < recentPeak))
        {
            fallTo (now, stopping);
            burstRuledOut = afterBurstStopped;
            return Event::fell;
        }
        // A sudden rise (not the edge of sound coming back after a pause, nor of input beyond the
        // range): the level before it is kept. The hits of a louder passage rise above its own
        // average: while the average is still well above the level kept (for up to
        // kBurstLongestSeconds), they keep the level from before the passage.
        bool const up = shortLevel > avg * abruptRatio;
        bool const inBurst = afterRise() && avg > risenFrom * returnRatio;
        if (up && ! above && sincePause >= bucketLength && edgeLeft == 0 && ! inBurst)
        {
            risenFrom = avg;
            risenSum = sum;
            risenWeight = weight;
            sinceRise = 0;
            event = Event::rose;
        }
        // It lasts until the short-term level has come down to the average.
        above = up || (above && shortLevel > avg);
    }

    if (edgeLeft == 0 && ! beyond)
    {
        sum = sum * coef + x * (1.0 - coef);
        weight = weight * coef + (1.0 - coef);
    }
    return event;
}

} // namespace marrow::dsp::path
