#pragma once

// How the box's functions leave the library: the driver functions with the vendors' calling
// convention, the control functions with the plain C one, both under their bare names.
#ifdef _WIN32
#define TALO_SIM_EXPORT extern "C" __declspec(dllexport)
#define TALO_SIM_CALL __stdcall
#else
#define TALO_SIM_EXPORT extern "C" __attribute__((visibility("default")))
#define TALO_SIM_CALL
#endif

#define TALO_SIM_CONTROL_API TALO_SIM_EXPORT
