/* The entry of consumer.c when it is built for the Microsoft C ABI without
 * a C library (clang for the *-windows-msvc targets, linked by lld-link):
 * runs its main and ends the process with main's status. */
__declspec(dllimport) void __stdcall ExitProcess(unsigned int status);
int main(void);

void __cdecl start(void) { ExitProcess((unsigned int)main()); }
