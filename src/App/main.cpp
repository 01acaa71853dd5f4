/*
 * Hands the arguments to QuillshotEntry::main and returns its exit status.
 */
#include "App/QuillshotEntry.h"

int main(int argc, char** argv)
{
    return QuillshotEntry::main(argc, argv);
}
