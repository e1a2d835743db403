// Version 1 libraries end their code with the text "ZQ_MODULE". Nothing
// refers to it. The section is chosen so that the default linker script
// places it last in the code section: on PE the .fini input, which closes
// .text and which nothing runs there; on ELF a .text.* input of this object,
// which is linked last.
#if defined(_WIN32)
__asm__(".section .fini,\"xr\"\n"
        ".ascii \"ZQ_MODULE\\0\"\n"
        ".text\n");
#else
__asm__(".section .text.zq_signature,\"ax\",@progbits\n"
        ".ascii \"ZQ_MODULE\\0\"\n"
        ".previous\n");
#endif
