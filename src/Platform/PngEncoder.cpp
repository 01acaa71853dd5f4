#include "Platform/PngEncoder.h"

#include "Platform/DeflatePngEncoder.h"

std::unique_ptr<PngEncoder> PngEncoder::createDefault()
{
    return std::make_unique<DeflatePngEncoder>();
}
