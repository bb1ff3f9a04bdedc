// Loading the project's libraries into a GStreamer process. The path comes
// from the element's property, else from an environment variable, else the
// folder above the plugin's own (the install's or the build tree's lib/ when
// the plugin runs from lib/gstreamer-1.0), else the configured install's
// library folder.
#pragma once

#include <string>

// A loaded library; it stays mapped for the life of the process, since its
// worker threads may still be leaving its code after the last release.
// explicitPath: the property value ("" when unset). envName: the variable
// that names the file. fileName: e.g. "libzelvora.so". Null with *error set
// on failure (every path tried is named).
void* LoadHostLibrary(const std::string& explicitPath, const char* envName, const char* fileName,
                      std::string* error);
