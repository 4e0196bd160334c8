// Crypto: AES-CBC with keys taken from text, and MD5 digests of buffers and
// files.
#pragma once

#include "qel/crypto/aes_cbc.h"
#include "qel/crypto/aes_cbc_stream.h"
#include "qel/crypto/md5.h"
