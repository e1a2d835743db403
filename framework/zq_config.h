// The interface variant this deliverable is built for, chosen by the build:
// ZQ_INTERFACE_VERSION 1, or 2 with ZQ_REVISION 2120 or 2210.
#ifndef ZQ_FRAMEWORK_ZQ_CONFIG_H
#define ZQ_FRAMEWORK_ZQ_CONFIG_H

#if !defined(ZQ_INTERFACE_VERSION)
#error "ZQ_INTERFACE_VERSION must be set by the build (1 or 2)"
#endif

#if ZQ_INTERFACE_VERSION == 1
#define ZQ_V1 1
#define ZQ_V2 0
#define ZQ_REV2210 0
#elif ZQ_INTERFACE_VERSION == 2
#define ZQ_V1 0
#define ZQ_V2 1
#if ZQ_REVISION == 2210
#define ZQ_REV2210 1
#elif ZQ_REVISION == 2120
#define ZQ_REV2210 0
#else
#error "interface version 2 needs ZQ_REVISION 2120 or 2210"
#endif
#else
#error "ZQ_INTERFACE_VERSION must be 1 or 2"
#endif

#endif
