#pragma once

// The process entry: the recording self test or the tray application.
class QuillshotEntry {
public:
    static int main(int argc, char** argv);
};
