#pragma once

// Glides a value toward its target by a fixed fraction of the remaining distance per sample.
// The owner sets target and coefficient directly.
struct OnePoleSmoother
{
    float next() noexcept
    {
        current = (target - current) * coefficient + current;
        return current;
    }

    void snap() noexcept { current = target; }

    float current = 0.0f;
    float target = 0.0f;
    float coefficient = 0.01f;
};
