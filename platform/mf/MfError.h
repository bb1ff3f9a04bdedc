// Media Foundation result codes used by the platform layer and the libraries
// built on it. Values are the platform's facility-0xD (MF) codes.
#pragma once

#include "platform/com/ComBase.h"

// These two lie outside the MF facility: 0x8007007A carries facility 7, the Win32 one, and
// 0x8000000B carries facility 0, so a test for facility 0xD matches neither.
constexpr HRESULT E_NOT_SUFFICIENT_BUFFER = MakeHresult(0x8007007A);
constexpr HRESULT E_BOUNDS = MakeHresult(0x8000000B);

// The top bit is set in each code from here down, so FAILED is true for it. 0xC00D36B1 splits into
// facility 0xD and code 0x36B1.
constexpr HRESULT MF_E_BUFFERTOOSMALL = MakeHresult(0xC00D36B1);
constexpr HRESULT MF_E_INVALIDREQUEST = MakeHresult(0xC00D36B2);
constexpr HRESULT MF_E_INVALIDMEDIATYPE = MakeHresult(0xC00D36B4);
constexpr HRESULT MF_E_NOT_INITIALIZED = MakeHresult(0xC00D36B6);
constexpr HRESULT MF_E_UNEXPECTED = MakeHresult(0xC00D36BB);
constexpr HRESULT MF_E_INVALIDTYPE = MakeHresult(0xC00D36BD);
constexpr HRESULT MF_E_INVALID_FILE_FORMAT = MakeHresult(0xC00D36BE);
constexpr HRESULT MF_E_INVALIDINDEX = MakeHresult(0xC00D36BF);
constexpr HRESULT MF_E_INVALID_TIMESTAMP = MakeHresult(0xC00D36C0);
// A sample returns this code or the next for a value that was never set, which keeps "unset" apart
// from a stored 0.
constexpr HRESULT MF_E_NO_SAMPLE_TIMESTAMP = MakeHresult(0xC00D36C8);
constexpr HRESULT MF_E_NO_SAMPLE_DURATION = MakeHresult(0xC00D36C9);
constexpr HRESULT MF_E_NOT_FOUND = MakeHresult(0xC00D36D5);
constexpr HRESULT MF_E_ATTRIBUTENOTFOUND = MakeHresult(0xC00D36E6);
constexpr HRESULT MF_E_SHUTDOWN = MakeHresult(0xC00D3E85);
constexpr HRESULT MF_E_TRANSFORM_TYPE_NOT_SET = MakeHresult(0xC00D6D60);
constexpr HRESULT MF_E_TRANSFORM_STREAM_CHANGE = MakeHresult(0xC00D6D61);
constexpr HRESULT MF_E_TRANSFORM_NEED_MORE_INPUT = MakeHresult(0xC00D6D72);
