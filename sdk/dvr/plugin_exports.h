/* Prototypes of the symbols a plug-in library exports, for C99 and C++
 * alike. Include this in the plug-in's own source (not in the core) and
 * define the ones you need: Load/Unload and Open/Close are required in
 * pairs, the rest is optional. Build with hidden visibility by default, so
 * that these are the only symbols the plug-in shows the loader. */
#ifndef DVR_PLUGIN_EXPORTS_H
#define DVR_PLUGIN_EXPORTS_H

#include "dvr/plugin_api.h"

#ifdef __cplusplus
#define DVR_PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))
#else
#define DVR_PLUGIN_EXPORT __attribute__((visibility("default")))
#endif

DVR_PLUGIN_EXPORT int Load(LoadIn* in, PluginInfo* info);
DVR_PLUGIN_EXPORT int Unload(UnloadIn* in, CloseArgs* out);
DVR_PLUGIN_EXPORT int Open(OpenArgs* in, OpenArgs* out);
DVR_PLUGIN_EXPORT int Close(CloseArgs* in, CloseArgs* out);
DVR_PLUGIN_EXPORT int OnEvent(const DVR_EVENT_RECORD* event);
DVR_PLUGIN_EXPORT int OnSearch(const AsyncEvent* request);
DVR_PLUGIN_EXPORT int OnIpcResult(const char* packet, uint32_t length);
DVR_PLUGIN_EXPORT int Read(ReadIn* in, void* out);
DVR_PLUGIN_EXPORT int Write(WriteIn* in, WriteOut* out);
DVR_PLUGIN_EXPORT int IOCTL(IoctlIn* in, IoctlOut* out);

#endif /* DVR_PLUGIN_EXPORTS_H */
