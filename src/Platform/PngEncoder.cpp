#include "Platform/PngEncoder.h"

#include "Platform/DeflatePngEncoder.h"

std::unique_ptr<PngEncoder> PngEncoder::createDefault()
{
    return std::make_unique<DeflatePngEncoder>();
}

std::unique_ptr<PngEncoder> PngEncoder::createForQuit()
{
    // Measured on an 8K photo: level 1 takes about half the time of level 5 for a file of the same
    // size, and a tall page of text comes out no larger.
    return std::make_unique<DeflatePngEncoder>(DeflatePngEncoder::Options{.level = 1});
}
