// Processor feature tests.
#pragma once

// True when the processor reports SSE (identification function 1, EDX bit 25).
bool CpuHasSSE();
