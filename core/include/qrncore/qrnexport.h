// libqrncore is built with hidden visibility so that only its documented
// interface is exported; everything a caller may use is marked with this.
#pragma once

#define QRNCORE_API __attribute__((visibility("default")))
