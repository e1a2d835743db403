#include "misaligned_call.h"

#if ZQ_TEST_MISALIGNED_CALLS
// Reserves room for the arguments, aligns to 32 bytes, moves `misalign`
// bytes up, copies the arguments there and calls.
__asm__(".text\n"
        ".globl _CallWithStackOffset\n"
        "_CallWithStackOffset:\n"
        "  pushl %ebp\n"
        "  movl %esp, %ebp\n"
        "  pushl %esi\n"
        "  pushl %edi\n"
        "  movl 16(%ebp), %ecx\n"
        "  leal 64(,%ecx,4), %eax\n"
        "  subl %eax, %esp\n"
        "  andl $-32, %esp\n"
        "  addl 20(%ebp), %esp\n"
        "  movl 12(%ebp), %esi\n"
        "  movl %esp, %edi\n"
        "  cld\n"
        "  rep movsl\n"
        "  call *8(%ebp)\n"
        "  leal -8(%ebp), %esp\n"
        "  popl %edi\n"
        "  popl %esi\n"
        "  popl %ebp\n"
        "  ret\n");
#endif
