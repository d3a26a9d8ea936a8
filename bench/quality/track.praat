# Pitch every 10 ms and the mean harmonics-to-noise ratio of one sound, as
# lines "t f0" (0 for unvoiced) and a closing "hnr value".
form track
  sentence in
  sentence out
  real floor 50
  real ceiling 600
endform
sound = Read from file: in$
pitch = To Pitch: 0.01, floor, ceiling
n = Get number of frames
text$ = ""
for i to n
  t = Get time from frame number: i
  f = Get value in frame: i, "Hertz"
  if f = undefined
    f = 0
  endif
  text$ = text$ + fixed$(t, 4) + " " + fixed$(f, 3) + newline$
endfor
selectObject: sound
harmonicity = To Harmonicity (cc): 0.01, floor, 0.1, 1.0
hnr = Get mean: 0, 0
if hnr = undefined
  hnr = -200
endif
text$ = text$ + "hnr " + fixed$(hnr, 3) + newline$
writeFile: out$, text$
