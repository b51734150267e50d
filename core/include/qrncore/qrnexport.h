#ifndef QRNEXPORT_H
#define QRNEXPORT_H

// libqrncore is built with hidden visibility so that only its documented
// interface is exported; everything a caller may use is marked with this.
#define QRNCORE_API __attribute__((visibility("default")))

#endif
