// The record entries the framework installs in each instance's ModuleRecord.
#ifndef ZQ_FRAMEWORK_ZQ_ENTRIES_H
#define ZQ_FRAMEWORK_ZQ_ENTRIES_H

#include "zq_module_base.h"

namespace zq {

#if ZQ_V1
// Dispatch answers 0 to Close, so the instance is destroyed and the answer 1 given here.
intptr_t ZQ_CALL DispatcherEntryV1(ModuleRecordV1* record, int32_t opcode, int32_t index,
                                   int32_t value, void* ptr, float opt);
uint32_t ZQ_CALL ProcessEntryV1(ModuleRecordV1* record, int32_t buffer_offset, int32_t sampleFrames);
#else
// Dispatch itself deletes the instance on Close, and the record with it: read nothing through
// record after that.
intptr_t ZQ_CALL DispatcherEntryV2(ModuleRecordV2* record, int32_t opcode, int32_t index,
                                   int32_t value, void* ptr, float opt);
void ZQ_CALL EventEntryV2(void* instance, ZqEvent* event);
#endif

}  // namespace zq

#endif
