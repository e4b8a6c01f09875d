# make_licence.cmake - LICENSE.txt of the Windows packages: the licences of
# everything in them, one after another, with Windows line ends (the
# installer's licence page and Notepad show them as written).
#   cmake -DOUT=LICENSE.txt -DPARTS="a;b;..." -P make_licence.cmake
set(text "MOXU vs WORLD\n\nThe program is under the MIT licence (first below). The pictures, palette,\nfont styling, sounds and music of the datafile moxu_data.dat are under\nCC BY 4.0 (credit \"MOXU vs WORLD developers\"); its two fonts are renderings\nof the Comic Neue typeface (SIL Open Font License 1.1) and its tune is played\nwith the FluidR3 GM soundfont (MIT). The program is built on the Allegro 4\ngame programming library (giftware). Each licence follows in full.\n")
foreach(part IN LISTS PARTS)
  file(READ ${part} body)
  get_filename_component(name ${part} NAME)
  string(APPEND text "\n\n==== ${name} ====\n\n${body}")
endforeach()
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${OUT} "${text}")
