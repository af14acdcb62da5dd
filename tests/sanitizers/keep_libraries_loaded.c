// Linked into every program of the AddressSanitizer tree: dlclose keeps the library loaded.
// Libraries that others open and close (the Vulkan loader's drivers, ALSA's and PipeWire's
// plugins) otherwise leave before LeakSanitizer looks at the heap at exit: the memory their
// globals still held then counts as leaked, from an unknown module that no suppression can name.
int dlclose(void* handle) {
  (void)handle;
  return 0;
}
