// cpp/lib/xmlread/expat_abi.h — the few expat types the interpreter's pyexpat.h names, as
// expat's C interface defines them (XML_Char and XML_LChar are char in the interpreter's build).
// Declared here so that building needs no expat headers: the parser itself is the interpreter's.
#pragma once

#include <cstddef>

extern "C" {

typedef struct XML_ParserStruct* XML_Parser;
typedef char XML_Char;
typedef char XML_LChar;
typedef unsigned long XML_Size;
typedef unsigned char XML_Bool;

/// Only the values this reader tests; expat's error codes are passed through as they come.
enum XML_Status : int { XML_STATUS_ERROR = 0, XML_STATUS_OK = 1, XML_STATUS_SUSPENDED = 2 };
enum XML_Error : int { XML_ERROR_NONE = 0 };

typedef struct {
    void* (*malloc_fcn)(std::size_t size);
    void* (*realloc_fcn)(void* ptr, std::size_t size);
    void (*free_fcn)(void* ptr);
} XML_Memory_Handling_Suite;

typedef struct {
    int map[256];
    void* data;
    int (*convert)(void* data, const char* s);
    void (*release)(void* data);
} XML_Encoding;

typedef void (*XML_StartElementHandler)(void* userData, const XML_Char* name, const XML_Char** atts);
typedef void (*XML_EndElementHandler)(void* userData, const XML_Char* name);
typedef void (*XML_CharacterDataHandler)(void* userData, const XML_Char* s, int len);
typedef void (*XML_CommentHandler)(void* userData, const XML_Char* data);
typedef void (*XML_DefaultHandler)(void* userData, const XML_Char* s, int len);
typedef void (*XML_StartNamespaceDeclHandler)(void* userData, const XML_Char* prefix, const XML_Char* uri);
typedef void (*XML_EndNamespaceDeclHandler)(void* userData, const XML_Char* prefix);
typedef void (*XML_ProcessingInstructionHandler)(void* userData, const XML_Char* target, const XML_Char* data);
typedef int (*XML_UnknownEncodingHandler)(void* encodingHandlerData, const XML_Char* name, XML_Encoding* info);
typedef void (*XML_StartDoctypeDeclHandler)(void* userData, const XML_Char* doctypeName, const XML_Char* sysid,
                                            const XML_Char* pubid, int has_internal_subset);
}
