/* Gauge modules import nothing, so unlike ld's built-in script this one
   emits no .idata section and thus no import directory. There is no C
   runtime to run constructors: a record that needs one fails the link. */
OUTPUT_FORMAT(pei-i386)
SECTIONS
{
  . = SIZEOF_HEADERS;
  . = ALIGN(__section_alignment__);
  .text __image_base__ + (__section_alignment__ < 0x1000 ? . : __section_alignment__) :
  {
    *(.text) *(SORT(.text$*)) *(.text.*)
  }
  .data BLOCK(__section_alignment__) :
  {
    *(.data) *(.data2) *(SORT(.data$*))
  }
  .rdata BLOCK(__section_alignment__) :
  {
    *(.rdata) *(SORT(.rdata$*))
  }
  .bss BLOCK(__section_alignment__) :
  {
    *(.bss) *(COMMON)
  }
  .edata BLOCK(__section_alignment__) :
  {
    *(.edata)
  }
  .rsrc BLOCK(__section_alignment__) :
  {
    *(.rsrc) *(.rsrc$*)
  }
  .reloc BLOCK(__section_alignment__) :
  {
    *(.reloc)
  }
  .constructors :
  {
    *(.ctors) *(.ctors.*) *(.ctor) *(.init_array) *(.init_array.*)
  }
  ASSERT(SIZEOF(.constructors) == 0, "a gauge record needs a constructor; make it constinit")
  /DISCARD/ :
  {
    *(.debug$S) *(.debug$T) *(.debug$F) *(.drectve) *(.note.GNU-stack)
    *(.gnu.lto_*) *(.eh_frame*) *(.dtors) *(.dtors.*) *(.comment)
  }
}
