#pragma once
// Who is running guest code, as the cycle probe prints it: "gen" for
// generated code, "finterp" and "bridge" while the interpreter paths charge.
extern const char* g_runtime_cycprobe_label;
