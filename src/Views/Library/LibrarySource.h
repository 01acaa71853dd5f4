#pragma once

// Which list the library window shows.
enum class LibrarySource { local, cloud };
