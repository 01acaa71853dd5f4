#pragma once

// Tesseract runs parts of its recognizer on up to ten OpenMP threads at once whatever the caller
// asks, and those threads busy-wait: on a loaded machine one recognition then takes half a
// minute instead of half a second. Only the OMP_THREAD_LIMIT environment variable caps them, and
// the OpenMP runtime reads it once when it loads, before main() runs. So the process re-executes
// itself once with the limit set.
namespace OpenMpThreadLimit {
// Call first thing in main(). Returns when the limit is already in force (or re-executing
// failed, in which case recognition is merely slower).
void ensure(char** argv);
} // namespace OpenMpThreadLimit
