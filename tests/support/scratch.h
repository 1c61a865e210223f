// Scratch directories for the tests, the one way they are made: each new,
// made by this process alone, never one that stood there before.
#pragma once

#include <filesystem>
#include <string>

// A new empty directory under the temporary directory, named `prefix` and
// random characters. It is made exclusively: a name that already exists,
// whoever made it, is never taken, so that nothing planted there beforehand
// is ever used. Its mode is what a plain mkdir would give it (0777 less the
// umask), since some tests run other users in it. Throws
// std::filesystem::filesystem_error when none can be made.
std::filesystem::path make_scratch_dir(const std::string& prefix);
