// A look at a plug-in file before the dynamic loader maps it.
//
// The loader maps every loadable segment straight from the file; a file cut
// short (an update interrupted halfway) maps pages past its end, and the
// first touch of them kills the process with SIGBUS inside dlopen. Reading
// the ELF and program headers first turns that into a refused plug-in.
#pragma once

#include <string>

// Empty when nothing stands against handing `path` to the loader; else why
// it is refused. Files that are not ELF at all are left to the loader,
// which refuses them safely with its own text.
std::string elfFileProblem(const std::string& path);
// The same for a file already open as `fd` (read with pread, so its offset
// does not move); `path` only names it in the text.
std::string elfFileProblem(int fd, const std::string& path);
