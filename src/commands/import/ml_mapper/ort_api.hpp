#pragma once
// The part of ONNX Runtime's C programming interface that the column mapper
// uses, declared here because no header ships with the library we load.
//
// The library exports one symbol, OrtGetApiBase. Its GetApi(version) answers
// a table of function pointers that only ever grows at its end; the mapper
// asks for version 24 and reaches each function by its position in that
// table. The slots it does not call are placeholders, so every position below
// must match the runtime's numbering (the ml_mapper integration test runs
// each used function against the real library).
//
// Every function that can fail answers an OrtStatus*: null for success,
// otherwise a status whose message is read with GetErrorMessage and which the
// caller releases with ReleaseStatus.
#include <cstddef>
#include <cstdint>

namespace brisel::imports::ort {

// The C API version requested: runtime 1.24 or later.
inline constexpr std::uint32_t kApiVersion = 24;

struct OrtEnv;
struct OrtStatus;
struct OrtMemoryInfo;
struct OrtSession;
struct OrtValue;
struct OrtRunOptions;
struct OrtTensorTypeAndShapeInfo;
struct OrtSessionOptions;

// The runtime's own allocator object; only its address is handed around.
struct OrtAllocator;

enum OrtLoggingLevel : int {
  ORT_LOGGING_LEVEL_VERBOSE = 0,
  ORT_LOGGING_LEVEL_INFO = 1,
  ORT_LOGGING_LEVEL_WARNING = 2,  // the runtime's default
  ORT_LOGGING_LEVEL_ERROR = 3,
  ORT_LOGGING_LEVEL_FATAL = 4,
};

enum GraphOptimizationLevel : int {
  ORT_DISABLE_ALL = 0,
  ORT_ENABLE_BASIC = 1,
  ORT_ENABLE_EXTENDED = 2,
  ORT_ENABLE_LAYOUT = 3,
  ORT_ENABLE_ALL = 99,
};

enum ONNXTensorElementDataType : int {
  ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED = 0,
  ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT = 1,
  ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64 = 7,
};

enum OrtAllocatorType : int {
  OrtInvalidAllocator = -1,
  OrtDeviceAllocator = 0,
  OrtArenaAllocator = 1,
};

enum OrtMemType : int {
  OrtMemTypeCPUInput = -2,
  OrtMemTypeCPUOutput = -1,
  OrtMemTypeDefault = 0,
};

using StatusPtr = OrtStatus*;

// A slot of the table this code never calls.
using Unused = void (*)();

struct OrtApi {
  /*   0 */ Unused CreateStatus;
  /*   1 */ Unused GetErrorCode;
  /*   2 */ const char* (*GetErrorMessage)(const OrtStatus* status);
  /*   3 */ StatusPtr (*CreateEnv)(OrtLoggingLevel level, const char* log_id, OrtEnv** out);
  /*   4 */ Unused CreateEnvWithCustomLogger;
  /*   5 */ Unused EnableTelemetryEvents;
  /*   6 */ Unused DisableTelemetryEvents;
  /*   7 */ StatusPtr (*CreateSession)(const OrtEnv* env, const char* model_path, const OrtSessionOptions* options,
                                    OrtSession** out);
  /*   8 */ Unused CreateSessionFromArray;
  /*   9 */ StatusPtr (*Run)(OrtSession* session, const OrtRunOptions* run_options, const char* const* input_names,
                          const OrtValue* const* inputs, std::size_t input_count, const char* const* output_names,
                          std::size_t output_count, OrtValue** outputs);
  /*  10 */ StatusPtr (*CreateSessionOptions)(OrtSessionOptions** out);
  /*  11 */ Unused SetOptimizedModelFilePath;
  /*  12 */ Unused CloneSessionOptions;
  /*  13 */ Unused SetSessionExecutionMode;
  /*  14 */ Unused EnableProfiling;
  /*  15 */ Unused DisableProfiling;
  /*  16 */ Unused EnableMemPattern;
  /*  17 */ Unused DisableMemPattern;
  /*  18 */ Unused EnableCpuMemArena;
  /*  19 */ Unused DisableCpuMemArena;
  /*  20 */ Unused SetSessionLogId;
  /*  21 */ Unused SetSessionLogVerbosityLevel;
  /*  22 */ Unused SetSessionLogSeverityLevel;
  /*  23 */ StatusPtr (*SetSessionGraphOptimizationLevel)(OrtSessionOptions* options, GraphOptimizationLevel level);
  /*  24 */ Unused SetIntraOpNumThreads;
  /*  25 */ Unused SetInterOpNumThreads;
  /*  26 */ Unused CreateCustomOpDomain;
  /*  27 */ Unused CustomOpDomain_Add;
  /*  28 */ Unused AddCustomOpDomain;
  /*  29 */ Unused RegisterCustomOpsLibrary;
  /*  30 */ Unused SessionGetInputCount;
  /*  31 */ StatusPtr (*SessionGetOutputCount)(const OrtSession* session, std::size_t* out);
  /*  32 */ Unused SessionGetOverridableInitializerCount;
  /*  33 */ Unused SessionGetInputTypeInfo;
  /*  34 */ Unused SessionGetOutputTypeInfo;
  /*  35 */ Unused SessionGetOverridableInitializerTypeInfo;
  /*  36 */ Unused SessionGetInputName;
  /*  37 */ StatusPtr (*SessionGetOutputName)(const OrtSession* session, std::size_t index, OrtAllocator* allocator,
                                          char** out);
  /*  38 */ Unused SessionGetOverridableInitializerName;
  /*  39 */ Unused CreateRunOptions;
  /*  40 */ Unused RunOptionsSetRunLogVerbosityLevel;
  /*  41 */ Unused RunOptionsSetRunLogSeverityLevel;
  /*  42 */ Unused RunOptionsSetRunTag;
  /*  43 */ Unused RunOptionsGetRunLogVerbosityLevel;
  /*  44 */ Unused RunOptionsGetRunLogSeverityLevel;
  /*  45 */ Unused RunOptionsGetRunTag;
  /*  46 */ Unused RunOptionsSetTerminate;
  /*  47 */ Unused RunOptionsUnsetTerminate;
  /*  48 */ Unused CreateTensorAsOrtValue;
  /*  49 */ StatusPtr (*CreateTensorWithDataAsOrtValue)(const OrtMemoryInfo* info, void* data, std::size_t data_bytes,
                                                    const std::int64_t* shape, std::size_t shape_len,
                                                    ONNXTensorElementDataType type, OrtValue** out);
  /*  50 */ Unused IsTensor;
  /*  51 */ StatusPtr (*GetTensorMutableData)(OrtValue* value, void** out);
  /*  52 */ Unused FillStringTensor;
  /*  53 */ Unused GetStringTensorDataLength;
  /*  54 */ Unused GetStringTensorContent;
  /*  55 */ Unused CastTypeInfoToTensorInfo;
  /*  56 */ Unused GetOnnxTypeFromTypeInfo;
  /*  57 */ Unused CreateTensorTypeAndShapeInfo;
  /*  58 */ Unused SetTensorElementType;
  /*  59 */ Unused SetDimensions;
  /*  60 */ StatusPtr (*GetTensorElementType)(const OrtTensorTypeAndShapeInfo* info, ONNXTensorElementDataType* out);
  /*  61 */ StatusPtr (*GetDimensionsCount)(const OrtTensorTypeAndShapeInfo* info, std::size_t* out);
  /*  62 */ StatusPtr (*GetDimensions)(const OrtTensorTypeAndShapeInfo* info, std::int64_t* dims, std::size_t count);
  /*  63 */ Unused GetSymbolicDimensions;
  /*  64 */ StatusPtr (*GetTensorShapeElementCount)(const OrtTensorTypeAndShapeInfo* info, std::size_t* out);
  /*  65 */ StatusPtr (*GetTensorTypeAndShape)(const OrtValue* value, OrtTensorTypeAndShapeInfo** out);
  /*  66 */ Unused GetTypeInfo;
  /*  67 */ Unused GetValueType;
  /*  68 */ Unused CreateMemoryInfo;
  /*  69 */ StatusPtr (*CreateCpuMemoryInfo)(OrtAllocatorType type, OrtMemType mem_type, OrtMemoryInfo** out);
  /*  70 */ Unused CompareMemoryInfo;
  /*  71 */ Unused MemoryInfoGetName;
  /*  72 */ Unused MemoryInfoGetId;
  /*  73 */ Unused MemoryInfoGetMemType;
  /*  74 */ Unused MemoryInfoGetType;
  /*  75 */ Unused AllocatorAlloc;
  /*  76 */ StatusPtr (*AllocatorFree)(OrtAllocator* allocator, void* p);
  /*  77 */ Unused AllocatorGetInfo;
  /*  78 */ StatusPtr (*GetAllocatorWithDefaultOptions)(OrtAllocator** out);
  /*  79 */ Unused AddFreeDimensionOverride;
  /*  80 */ Unused GetValue;
  /*  81 */ Unused GetValueCount;
  /*  82 */ Unused CreateValue;
  /*  83 */ Unused CreateOpaqueValue;
  /*  84 */ Unused GetOpaqueValue;
  /*  85 */ Unused KernelInfoGetAttribute_float;
  /*  86 */ Unused KernelInfoGetAttribute_int64;
  /*  87 */ Unused KernelInfoGetAttribute_string;
  /*  88 */ Unused KernelContext_GetInputCount;
  /*  89 */ Unused KernelContext_GetOutputCount;
  /*  90 */ Unused KernelContext_GetInput;
  /*  91 */ Unused KernelContext_GetOutput;
  /*  92 */ void (*ReleaseEnv)(OrtEnv* env);
  /*  93 */ void (*ReleaseStatus)(OrtStatus* status);
  /*  94 */ void (*ReleaseMemoryInfo)(OrtMemoryInfo* info);
  /*  95 */ void (*ReleaseSession)(OrtSession* session);
  /*  96 */ void (*ReleaseValue)(OrtValue* value);
  /*  97 */ Unused ReleaseRunOptions;
  /*  98 */ Unused ReleaseTypeInfo;
  /*  99 */ void (*ReleaseTensorTypeAndShapeInfo)(OrtTensorTypeAndShapeInfo* info);
  /* 100 */ void (*ReleaseSessionOptions)(OrtSessionOptions* options);
};

// Positions are part of the interface: a shifted slot would call the wrong
// function.
static_assert(offsetof(OrtApi, SetSessionGraphOptimizationLevel) == 23 * sizeof(void*));
static_assert(offsetof(OrtApi, CreateCpuMemoryInfo) == 69 * sizeof(void*));
static_assert(offsetof(OrtApi, ReleaseEnv) == 92 * sizeof(void*));
static_assert(sizeof(OrtApi) == 101 * sizeof(void*));

struct OrtApiBase {
  const OrtApi* (*GetApi)(std::uint32_t version);
  const char* (*GetVersionString)();
};

// The library's one exported entry point.
using GetApiBaseFn = const OrtApiBase* (*)();
inline constexpr const char* kGetApiBaseSymbol = "OrtGetApiBase";

}  // namespace brisel::imports::ort
