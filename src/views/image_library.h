#pragma once
// The image library (libvips), started once for the whole process.
namespace eq::views {

// Starts libvips: only its trusted loaders may run (JPEG, PNG and GIF are all we decode), and
// no operation cache (every upload is decoded once). Safe to call more than once. Throws
// std::runtime_error when the library cannot start.
void startImageLibrary(const char* argv0);

}  // namespace eq::views
