/*
 * Maps the loader wrapper onto dlopen, dlsym and dlclose. errmsg is empty when dlerror has nothing
 * to report.
 */
#include <dlfcn.h>

#include "plugin.h"

void* dlloader::load(const char* path) { return dlopen(path, RTLD_NOW); }

void* dlloader::sym(void* handle, const char* name) { return dlsym(handle, name); }

void dlloader::close(void* handle) { dlclose(handle); }

int32_t dlloader::error() { return Plugin::kLoadCodeLibrary; }

std::string dlloader::errmsg() {
  const char* text = dlerror();
  return text ? std::string(text) : std::string();
}
