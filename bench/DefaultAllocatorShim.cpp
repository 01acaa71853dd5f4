// Loaded into CaptureBench's children with LD_PRELOAD: every mallopt() call is accepted and does
// nothing, so glibc's allocator keeps its default, self-tuning thresholds. The figures of the app's
// own allocator settings are read beside those of the defaults, in the same rounds.
extern "C" int mallopt(int, int)
{
    return 1;
}
