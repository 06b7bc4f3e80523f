/*
 * jni_md.h -- the machine-dependent part of jni.h for Windows, 32- and
 * 64-bit.
 *
 * jni.h is the same on every platform; it takes from this file the three
 * primitive types whose width the C compiler decides and the linkage
 * macros.  The cross builds of jext4j put this folder in front of the JDK's
 * include folder, so the DLL is built with the conventions of a Windows JVM
 * although the build machine runs another JDK:
 *
 *   - natives are exported from the DLL;
 *   - on 32-bit x86 they use the stdcall convention (the callee removes the
 *     arguments), as that JVM calls them; x86-64 Windows has one calling
 *     convention, which JNICALL then leaves as it is;
 *   - jint is 32 bits, jlong 64 bits, jbyte a signed 8-bit byte (int is 32
 *     bits on both Windows targets).
 */
#ifndef JEX_WIN32_JNI_MD_H
#define JEX_WIN32_JNI_MD_H

#define JNIEXPORT __declspec(dllexport)
#define JNIIMPORT __declspec(dllimport)
#if defined(__i386__) || defined(_M_IX86)
#define JNICALL __stdcall
#else
#define JNICALL
#endif

typedef int jint;
typedef long long jlong;
typedef signed char jbyte;

#endif /* JEX_WIN32_JNI_MD_H */
