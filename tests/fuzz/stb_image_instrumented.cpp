// The generic image decoder compiled into the image fuzzer, so that libFuzzer sees its branches and
// the sanitizers check its memory accesses. Its definitions take precedence over those of the
// shared library the engine links, so the engine's calls land here. Same header, same version.
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>
