// Prototypes of the symbols a plug-in library exports. Include this in the
// plug-in's own source (not in the core) and define the ones you need:
// Load/Unload and Open/Close are required in pairs, the rest is optional.
#pragma once

#include "dvr/plugin_api.h"

#define DVR_PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))

DVR_PLUGIN_EXPORT int Load(LoadIn* in, PluginInfo* info);
DVR_PLUGIN_EXPORT int Unload(UnloadIn* in, CloseArgs* out);
DVR_PLUGIN_EXPORT int Open(OpenArgs* in, OpenArgs* out);
DVR_PLUGIN_EXPORT int Close(CloseArgs* in, CloseArgs* out);
DVR_PLUGIN_EXPORT int OnEvent(const ev::core::EventParms* event);
DVR_PLUGIN_EXPORT int OnSearch(const AsyncEvent* request);
DVR_PLUGIN_EXPORT int OnIpcResult(const char* packet, uint32_t length);
DVR_PLUGIN_EXPORT int Read(ReadIn* in, void* out);
DVR_PLUGIN_EXPORT int Write(WriteIn* in, WriteOut* out);
DVR_PLUGIN_EXPORT int IOCTL(IoctlIn* in, IoctlOut* out);
