// Leak checks in the sanitizer builds ignore libraries that keep process-lifetime
// allocations on purpose (caches, the audio subsystem, font configuration): not leaks of ours.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libSDL2\n"
           "leak:libasound\n"
           "leak:libpulse\n"
           "leak:libfontconfig\n"
           "leak:libglib-2.0\n"
           "leak:libgobject-2.0\n"
           "leak:libgtk-3\n"
           "leak:libgdk-3\n"
           "leak:libpango\n"
           "leak:libcairo\n"
           "leak:libdbus\n";
}
