/*
 * jni_md.h -- the machine-dependent part of jni.h for 32-bit Windows.
 *
 * jni.h is the same on every platform; it takes from this file the three
 * primitive types whose width the C compiler decides and the linkage
 * macros.  The cross build of jext4j puts this folder in front of the JDK's
 * include folder, so the DLL is built with the conventions of a 32-bit
 * Windows JVM although the build machine runs another JDK:
 *
 *   - natives are exported from the DLL and use the stdcall convention
 *     (the callee removes the arguments), as that JVM calls them;
 *   - jint is 32 bits, jlong 64 bits, jbyte a signed 8-bit byte.
 */
#ifndef JEX_WIN32_JNI_MD_H
#define JEX_WIN32_JNI_MD_H

#define JNIEXPORT __declspec(dllexport)
#define JNIIMPORT __declspec(dllimport)
#define JNICALL __stdcall

typedef int jint;
typedef long long jlong;
typedef signed char jbyte;

#endif /* JEX_WIN32_JNI_MD_H */
