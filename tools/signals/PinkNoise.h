#pragma once

#include <cmath>
#include <random>
#include <vector>

// Test and benchmark material shared by the tests, the benchmarks and the command-line host.
namespace marrow::signals
{

// n samples of pink noise (Paul Kellet's filter on Gaussian white noise from rng), scaled to
// levelDb dBFS RMS. Successive calls with the same generator give independent channels.
inline std::vector<float> pinkNoise (size_t n, double levelDb, std::mt19937& rng)
{
    std::normal_distribution<double> g (0.0, 1.0);
    std::vector<double> s (n);
    double b[7] {};
    double power = 0.0;
    for (auto& x : s)
    {
        const double w = g (rng);
        b[0] = 0.99886 * b[0] + w * 0.0555179;
        b[1] = 0.99332 * b[1] + w * 0.0750759;
        b[2] = 0.96900 * b[2] + w * 0.1538520;
        b[3] = 0.86650 * b[3] + w * 0.3104856;
        b[4] = 0.55000 * b[4] + w * 0.5329522;
        b[5] = -0.7616 * b[5] - w * 0.0168980;
        x = b[0] + b[1] + b[2] + b[3] + b[4] + b[5] + b[6] + w * 0.5362;
        b[6] = w * 0.115926;
        power += x * x;
    }
    const double scale = n > 0 && power > 0.0 ? std::pow (10.0, levelDb / 20.0) / std::sqrt (power / (double) n) : 0.0;
    std::vector<float> out (n);
    for (size_t i = 0; i < n; ++i)
        out[i] = (float) (s[i] * scale);
    return out;
}

} // namespace marrow::signals
