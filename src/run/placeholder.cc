// placeholder until the stages land
