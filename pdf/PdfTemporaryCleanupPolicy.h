#pragma once

// The waits between attempts to remove a prepared document that could not be removed at once.
class PdfTemporaryCleanupPolicy
{
public:
    // The wait in milliseconds after the given failed attempt (counted from 1); -1 when no attempt
    // follows.
    [[nodiscard]] static int retryDelayMs(int attempt);
};
