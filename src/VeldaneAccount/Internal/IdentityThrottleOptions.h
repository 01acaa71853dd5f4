#pragma once

// The limits of the identity request throttle. Only `production()` is used by the library;
// tests use it too, with a fake clock.
struct IdentityThrottleOptions {
    int maxRequestsPerMinute = 30;
    int circuitBreakerThreshold = 5;
    double circuitBreakerOpenDuration = 300; // seconds
    double maxBackoff = 300;                 // seconds
    double backoffBase = 1;                  // seconds
    int maxRetries = 3;

    static IdentityThrottleOptions production() { return {}; }
};
